// The pet window of the real program playing a keyed WebM: the video reaches
// the page through the asset scheme, GStreamer decodes it, and its keyed
// corners stay transparent in what the window shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#ifdef PEMBLY_E2E_HOOKS_BUILT

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PetVideo, ThePetWindowPlaysTheKeyedWebmOfTheActivePet) {
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";

    // A keyed clip made the way the cache makes them: a red square on green, keyed.
    const fs::path data = session.home() / ".local/share/com.pemblynook.zorvy";
    const fs::path videos = data / "pets" / "p1" / "keyed-videos";
    fs::create_directories(videos);
    const fs::path clip = session.home() / "clip.mp4";
    const fs::path keyed = videos / "01-idle.webm";
    ASSERT_TRUE(run("/usr/bin/ffmpeg -nostdin -y -f lavfi -i "
                    "'color=c=0x00FF00:s=64x64:d=2:r=10,drawbox=x=16:y=16:w=32:h=32:color=red:t=fill' "
                    "-c:v libx264 -pix_fmt yuv420p '" + clip.string() + "'"));
    ASSERT_TRUE(run("/usr/bin/ffmpeg -hide_banner -nostdin -y -i '" + clip.string() +
                    "' -vf chromakey=0x00FF00:0.22:0.10,despill=type=green:mix=0.5:expand=0.1,format=yuva444p,"
                    "format=yuva420p -an -c:v libvpx-vp9 -pix_fmt yuva420p -crf 28 -b:v 0 -deadline good "
                    "-cpu-used 4 -auto-alt-ref 0 -f webm '" + keyed.string() + "'"));
    std::ofstream(data / "settings.json") << R"({"petEnabled":true,"activePetId":"p1","pets":[{"id":"p1","name":"Pip",)"
                                          << R"("generatedVideoPaths":[")" << keyed.string() << R"("]}]})";

    const fs::path scripts = session.home() / "e2e-scripts";
    fs::create_directories(scripts);
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.string());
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
    {
        std::ofstream out(scripts / "video.part");
        std::string quoted;
        for (char c : script) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c == '\n' ? ' ' : c;
        }
        out << R"({"window":"pet","script":")" << quoted << R"("})";
    }
    fs::rename(scripts / "video.part", scripts / "video.request.json");
    const fs::path result = scripts / "video.result.json";
    ASSERT_TRUE(session.wait_until([&] { return fs::exists(result); }, 30s)) << session.program_log();
    const std::string answer = read_text(result);
    const auto json = nlohmann::json::parse(answer, nullptr, false);
    ASSERT_TRUE(json.contains("ok")) << answer << "\n" << session.program_log();
    const auto& frame = json["ok"];
    ASSERT_FALSE(frame.contains("timeout")) << answer << "\n" << session.program_log();
    EXPECT_EQ(frame["path"], keyed.string());
    EXPECT_EQ(frame["width"], 64);
    EXPECT_EQ(frame["corner"], 0) << "the keyed corner is transparent";
    EXPECT_EQ(frame["centre"], 255) << "the figure is opaque";

    auto pet = session.window_labelled("pet");
    ASSERT_TRUE(pet.has_value());
    const auto shot = fs::path(PEMBLY_ARTIFACTS_DIR) / "pet-window-keyed-video.png";
    fs::create_directories(shot.parent_path());
    if (!session.screenshot(pet->id, shot)) std::cout << "no screenshot: ImageMagick or xwd missing\n";
}

#endif

}  // namespace
