// The pet window of the real program playing a keyed WebM: the video reaches
// the page through the asset scheme, GStreamer decodes it, and its keyed
// corners stay transparent in what the window shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "keyed_clip.hpp"
#include "script_folder.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#ifdef PEMBLY_E2E_HOOKS_BUILT

TEST(PetVideo, ThePetWindowPlaysTheKeyedWebmOfTheActivePet) {
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";

    // A keyed clip made the way the cache makes them: a red square on green, keyed.
    const fs::path keyed = e2e::keyed_pet(session.home(), "01-idle.webm");
    ASSERT_FALSE(keyed.empty()) << "ffmpeg could not make the clip";

    e2e::ScriptFolder scripts(session.home() / "e2e-scripts");
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    ASSERT_TRUE(session.start_program({"--autostart"}));
    ASSERT_TRUE(session.wait_until([&] { return session.window_labelled("reminder").has_value(); }, 30s))
        << session.program_log();
    // The pet page has loaded once it asked for the settings.
    ASSERT_TRUE(session.wait_until(
        [&] { return session.program_log().find("window `pet` invoked `get_settings`") != std::string::npos; }, 30s))
        << session.program_log();

    // Waits in the page until its video has a decoded frame, then reads the
    // frame's alpha back through a canvas.
    const std::string script = R"(
        for (let i = 0; i < 150; i++) {
          const v = document.querySelector('video.pet-video');
          if (v && v.readyState >= 2) {
            const c = document.createElement('canvas');
            c.width = v.videoWidth; c.height = v.videoHeight;
            const g = c.getContext('2d');
            g.drawImage(v, 0, 0);
            return {path: v.getAttribute('data-path'), width: v.videoWidth,
                    corner: g.getImageData(2, 2, 1, 1).data[3], centre: g.getImageData(32, 32, 1, 1).data[3]};
          }
          await new Promise((r) => setTimeout(r, 100));
        }
        return {timeout: true};
    )";
    scripts.request("video", "pet", script);
    ASSERT_TRUE(session.wait_until([&] { return fs::exists(scripts.result_path("video")); }, 30s))
        << session.program_log();
    const std::string answer = scripts.result("video");
    const auto json = nlohmann::json::parse(answer, nullptr, false);
    ASSERT_TRUE(json.contains("ok")) << answer << "\n" << session.program_log();
    const auto& frame = json["ok"];
    ASSERT_FALSE(frame.contains("timeout")) << answer << "\n" << session.program_log();
    EXPECT_EQ(frame["path"], keyed.string());
    EXPECT_EQ(frame["width"], 64);
    EXPECT_EQ(frame["corner"], 0) << "the keyed corner is transparent";
    EXPECT_EQ(frame["centre"], 255) << "the figure is opaque";

    // The clip moves on while the window shows it, and plays on past its end.
    scripts.request("advance", "pet", R"(
        const v = document.querySelector('video.pet-video');
        let ends = 0;
        v.addEventListener('ended', () => ends++);
        const times = [];
        for (let i = 0; i < 10; i++) { times.push(v.currentTime); await new Promise((r) => setTimeout(r, 400)); }
        return {times, ends, paused: v.paused, hidden: document.hidden};
    )");
    ASSERT_TRUE(session.wait_until([&] { return fs::exists(scripts.result_path("advance")); }, 30s))
        << session.program_log();
    const auto played = nlohmann::json::parse(scripts.result("advance"), nullptr, false);
    ASSERT_TRUE(played.contains("ok")) << scripts.result("advance");
    int forward = 0;
    double last = 0;
    for (const auto& time : played["ok"]["times"]) {
        if (time.get<double>() > last) ++forward;
        last = time.get<double>();
    }
    EXPECT_GE(forward, 5) << "the clip's time moves on: " << played;
    EXPECT_GE(played["ok"]["ends"].get<int>(), 1) << played;
    EXPECT_EQ(played["ok"]["paused"], false) << played;

    auto pet = session.window_labelled("pet");
    ASSERT_TRUE(pet.has_value());
    const auto shot = fs::path(PEMBLY_ARTIFACTS_DIR) / "pet-window-keyed-video.png";
    fs::create_directories(shot.parent_path());
    if (!session.screenshot(pet->id, shot)) std::cout << "no screenshot: ImageMagick or xwd missing\n";
}

#endif

}  // namespace
