// A wellness break on a real desktop: the overlay covers the whole monitor while the
// break shows, and the pet is back as it was once the break has ended.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "keyed_clip.hpp"
#include "x_session.hpp"
#include "script_folder.hpp"

namespace {

using namespace std::chrono_literals;

#ifdef PEMBLY_E2E_HOOKS_BUILT

// Runs one script in a page through the test build's script folder and answers its result file.
class Scripts {
public:
    Scripts(e2e::XSession& session, std::filesystem::path folder) : session_(session), folder_(std::move(folder)) {}
    const std::filesystem::path& path() const { return folder_.path(); }
    std::string run(const std::string& window, const std::string& script) {
        const auto name = "step" + std::to_string(++count_);
        folder_.request(name, window, script);
        const auto result = folder_.result_path(name);
        if (!session_.wait_until([&] { return std::filesystem::exists(result); }, 20s)) return "timed out";
        return folder_.result(name);
    }

private:
    e2e::XSession& session_;
    e2e::ScriptFolder folder_;
    int count_ = 0;
};

TEST(FullscreenOverlay, ABreakCoversTheMonitorAndThePetIsBackAfterIt) {
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
    Scripts scripts(session, session.home() / "e2e-scripts");
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(session.wait_until([&] { return session.window_labelled("reminder").has_value(); }, 30s))
        << session.program_log();
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 30s)) << session.program_log();

    const auto pet_before = session.window_labelled("pet");
    ASSERT_TRUE(pet_before.has_value());
    auto overlay = session.window_labelled("screensaver");
    ASSERT_TRUE(overlay.has_value());
    EXPECT_FALSE(overlay->viewable) << "hidden until a presentation shows";

    EXPECT_EQ(scripts.run("main",
                          "return await window.__native.invoke('show_wellness', {eventId: 'stretch', petId: 'p1', "
                          "title: 'Stretch', description: 'Reach up.', videoPaths: ['/nowhere/a.mp4']});"),
              R"({"ok":1})");
    EXPECT_EQ(scripts.run("main", "return await window.__native.invoke('release_wellness_presentation', {generation: 1});"),
              R"({"ok":null})");
    // The overlay page presents the released break on its own; either way it is started now.
    const auto presented = scripts.run("main", "return await window.__native.invoke('present_wellness', {generation: 1});");
    EXPECT_TRUE(presented == R"({"ok":"accepted"})" || presented == R"({"ok":"already_started"})") << presented;
    ASSERT_TRUE(session.wait_until([&] {
        auto shown = session.window_labelled("screensaver");
        return shown && shown->viewable;
    }, 10s)) << session.program_log();
    overlay = session.window_labelled("screensaver");
    EXPECT_EQ(overlay->width, 1920);
    EXPECT_EQ(overlay->height, 1080) << "the break covers the whole monitor, panels included";
    EXPECT_FALSE(session.window_labelled("pet")->viewable) << "the pet retires during the break";
    (void)session.screenshot(overlay->id, std::filesystem::path(PEMBLY_ARTIFACTS_DIR) / "wellness-break.png");

    // The page may already have acknowledged its first frame; the end is the same.
    (void)scripts.run("main", "return await window.__native.invoke('acknowledge_wellness_visible_frame', {generation: 1});");
    EXPECT_EQ(scripts.run("main", "return await window.__native.invoke('hide_wellness', {generation: 1});"),
              R"({"ok":"accepted"})");
    EXPECT_EQ(scripts.run("main", "return await window.__native.invoke('prepare_pet_return_after_wellness', {generation: 1});"),
              R"({"ok":null})");
    EXPECT_EQ(scripts.run("main", "return await window.__native.invoke('restore_pet_after_wellness', {generation: 1});"),
              R"({"ok":true})");
    EXPECT_TRUE(session.wait_until([&] {
        auto gone = session.window_labelled("screensaver");
        return gone && !gone->viewable;
    }, 10s));
    EXPECT_TRUE(session.wait_until([&] {
        auto pet = session.window_labelled("pet");
        return pet && pet->viewable == pet_before->viewable;
    }, 10s)) << "the pet is back as it was";
    const auto state = scripts.run("main", "const s = await window.__native.invoke('get_screensaver_state', {}); "
                                           "return [s.isShowing, s.wellnessPresented, s.screensaverPetRetired];");
    EXPECT_EQ(state, R"({"ok":[false,false,false]})");
}

bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The pet's own invitation on a real desktop: the break comes due, the user clicks the
// bubble's accept button, the overlay covers the monitor, and when the break is ended
// the pet page brings the pet back itself.
TEST(FullscreenOverlay, ThePetInvitesToABreakAndComesBackAfterIt) {
    if (!run_quietly("command -v xdotool")) GTEST_SKIP() << "xdotool is not installed";
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";

    namespace fs = std::filesystem;
    const fs::path data = session.home() / ".local/share/com.pemblynook.zorvy";
    fs::create_directories(data);
    // The break's video is named for its activity; the overlay page shows the break's
    // texts whether or not the file plays, and the pet itself keeps its stand-in figure.
    const fs::path clip = session.home() / "videos" / "stretch.mp4";
    std::ofstream(data / "settings.json")
        << R"({"petEnabled":true,"activePetId":"p1","localeInitialized":true,"locale":"en",)"
        << R"("wellnessEnabled":true,"wellnessFrequency":"balanced",)"
        << R"("pets":[{"id":"p1","name":"Pip","generatedVideoPaths":[")" << clip.string() << R"("]}]})";

    Scripts scripts(session, session.home() / "e2e-scripts");
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    ASSERT_TRUE(session.start_program({"--autostart"}));
    ASSERT_TRUE(session.wait_until([&] {
        return session.program_log().find("window `pet` invoked `get_wellness_system_state`") != std::string::npos;
    }, 30s)) << session.program_log();
    ASSERT_TRUE(session.wait_until([&] {
        auto pet = session.window_labelled("pet");
        return pet && pet->viewable;
    }, 30s)) << session.program_log();

    // The test build's hook makes the break due now instead of after an hour of use.
    const auto button = scripts.run("pet", R"(
        for (let i = 0; i < 100; i++) {
          // Asked again until the page has its timer in place; a due break ignores repeats.
          if (i % 10 === 0) document.dispatchEvent(new Event('pembly:wellness-due'));
          const accept = document.querySelector('.pet-wellness-bubble [data-action=wellness-accept]');
          if (accept) {
            const r = accept.getBoundingClientRect();
            return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2),
                    document.querySelector('.pet-wellness-bubble strong').textContent];
          }
          await new Promise((done) => setTimeout(done, 100));
        }
        return null;)");
    const auto point = nlohmann::json::parse(button, nullptr, false);
    ASSERT_TRUE(point.contains("ok") && point["ok"].is_array()) << button << "\n" << session.program_log();
    EXPECT_EQ(point["ok"][2], "Pip wants to take a break with you") << "the first break introduces the pet";

    const auto pet = session.window_labelled("pet");
    ASSERT_TRUE(pet.has_value());
    // A click may land before the window has taken the bubble's input region; the
    // button stays until it is taken, so the click is simply made again.
    const auto overlay_shown = [&] {
        auto shown = session.window_labelled("screensaver");
        return shown && shown->viewable;
    };
    bool shown = false;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
        session.run_on_display("xdotool mousemove --window " + pet->id + " " + point["ok"][0].dump() + " " +
                               point["ok"][1].dump() + " click 1");
        shown = session.wait_until(overlay_shown, 4s);
    }
    ASSERT_TRUE(shown || session.wait_until(overlay_shown, 10s)) << session.program_log();
    EXPECT_EQ(session.window_labelled("screensaver")->width, 1920);
    EXPECT_EQ(session.window_labelled("screensaver")->height, 1080);
    EXPECT_TRUE(session.wait_until([&] { return !session.window_labelled("pet")->viewable; }, 10s))
        << "the pet retires during the break";
    (void)session.screenshot(session.window_labelled("screensaver")->id,
                             std::filesystem::path(PEMBLY_ARTIFACTS_DIR) / "wellness-invited-break.png");

    // Wait for the overlay page's first frame, then end the break as its 90 s timer would.
    ASSERT_TRUE(session.wait_until([&] {
        return scripts.run("main", "return (await window.__native.invoke('get_screensaver_state', {})).wellnessPresented;") ==
               R"({"ok":true})";
    }, 20s)) << session.program_log();
    EXPECT_EQ(scripts.run("main", "const s = await window.__native.invoke('get_screensaver_state', {}); "
                                  "return await window.__native.invoke('hide_wellness', {generation: s.generation});"),
              R"({"ok":"accepted"})");
    EXPECT_TRUE(session.wait_until([&] {
        auto gone = session.window_labelled("screensaver");
        return gone && !gone->viewable;
    }, 10s)) << session.program_log();
    EXPECT_TRUE(session.wait_until([&] { return session.window_labelled("pet")->viewable; }, 10s))
        << "the pet is back on the desktop";
    EXPECT_NE(session.program_log().find("window `pet` invoked `restore_pet_after_wellness`"), std::string::npos)
        << "the pet page brought the pet back, not the native fallback";
    EXPECT_NE(session.program_log().find("resolution=join"), std::string::npos);
    // The page's return ends with the pet marked in its daily behaviour again.
    EXPECT_TRUE(session.wait_until([&] {
        const auto log = session.program_log();
        const auto restored = log.find("window `pet` invoked `restore_pet_after_wellness`");
        return restored != std::string::npos &&
               log.find("window `pet` invoked `set_reminder_daily_pet`", restored) != std::string::npos;
    }, 10s)) << session.program_log();
}

// The colour of one pixel of a screenshot (red, green, blue), far out of range when it cannot be read.
std::array<int, 3> pixel_of(const e2e::XSession& session, const std::filesystem::path& shot, int x, int y) {
    const auto text = session.run_on_display("convert '" + shot.string() + "' -crop 1x1+" + std::to_string(x) + "+" +
                                             std::to_string(y) + " -depth 8 txt:-");
    static const std::regex colour(R"(#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2}))");
    std::smatch m;
    if (!std::regex_search(text, m, colour)) return {-1000, -1000, -1000};
    return {std::stoi(m[1], nullptr, 16), std::stoi(m[2], nullptr, 16), std::stoi(m[3], nullptr, 16)};
}

bool near_red(const std::array<int, 3>& c) { return c[0] > 200 && c[1] < 70 && c[2] < 70; }

// A home whose pet p1 has a keyed clip named for the stretch break in its media cache.
std::filesystem::path home_with_keyed_pet(const e2e::XSession& session) {
    namespace fs = std::filesystem;
    const fs::path data = session.home() / ".local/share/com.pemblynook.zorvy";
    const fs::path videos = data / "pets" / "p1" / "keyed-videos";
    fs::create_directories(videos);
    const fs::path keyed = videos / "stretch.webm";
    if (!e2e::make_keyed_clip(session.home(), keyed)) return {};
    std::ofstream(data / "settings.json")
        << R"({"petEnabled":true,"activePetId":"p1","localeInitialized":true,"locale":"en",)"
        << R"("launchAtStartupMigrationVersion":1,"wellnessEnabled":true,"wellnessFrequency":"balanced",)"
        << R"("pets":[{"id":"p1","name":"Pip","generatedVideoPaths":[")" << keyed.string() << R"("]}]})";
    return keyed;
}

// Clicks at a point of a window until `done` holds (a click can land before the window
// takes input there).
bool click_until(e2e::XSession& session, const std::string& window, const nlohmann::json& point,
                 const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        session.run_on_display("xdotool mousemove --window " + window + " " + point[0].dump() + " " + point[1].dump() +
                               " click 1");
        if (session.wait_until(done, 4s)) return true;
    }
    return false;
}

// The break as a user takes it: the pet invites, the user accepts, the activity's keyed
// clip plays large in the middle of a covered screen with the break's texts and time
// left, and the end control ends it early and gives the pet back.
TEST(FullscreenOverlay, ABreakPlaysItsClipAndTheEndControlEndsIt) {
    if (!run_quietly("command -v xdotool") || !std::filesystem::exists("/usr/bin/ffmpeg")) {
        GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    }
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
    const auto keyed = home_with_keyed_pet(session);
    ASSERT_FALSE(keyed.empty()) << "ffmpeg could not make the clip";

    Scripts scripts(session, session.home() / "e2e-scripts");
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    ASSERT_TRUE(session.start_program({"--autostart"}));
    const auto pet = session.wait_for_viewable("pet", 40s);
    ASSERT_TRUE(pet.has_value()) << session.program_log();

    const auto button = scripts.run("pet", R"(
        for (let i = 0; i < 150; i++) {
          if (i % 10 === 0) document.dispatchEvent(new Event('pembly:wellness-due'));
          const accept = document.querySelector('.pet-wellness-bubble [data-action=wellness-accept]');
          if (accept) {
            const r = accept.getBoundingClientRect();
            return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
          }
          await new Promise((done) => setTimeout(done, 100));
        }
        return null;)");
    const auto accept = nlohmann::json::parse(button, nullptr, false);
    ASSERT_TRUE(accept.contains("ok") && accept["ok"].is_array()) << button << "\n" << session.program_log();
    ASSERT_TRUE(click_until(session, pet->id, accept["ok"], [&] {
        auto shown = session.window_labelled("screensaver");
        return shown && shown->viewable;
    })) << session.program_log();
    ASSERT_TRUE(session.wait_until([&] {
        return scripts.run("main", "return (await window.__native.invoke('get_screensaver_state', {})).wellnessPresented;") ==
               R"({"ok":true})";
    }, 20s)) << session.program_log();

    // The clip plays from a blob, and the view says what the break is and how long it lasts.
    const auto seen = nlohmann::json::parse(scripts.run("screensaver", R"(
        const v = document.querySelector('video.overlay-video');
        // A clip that ended is loading anew for a moment: its next frame comes soon.
        let ready = 0;
        for (let i = 0; i < 50 && (ready = v.readyState) < 2; i++) await new Promise((done) => setTimeout(done, 100));
        const t0 = v.currentTime;
        await new Promise((done) => setTimeout(done, 700));
        const r = v.getBoundingClientRect();
        const end = document.querySelector('[data-action=end-break]').getBoundingClientRect();
        return {src: v.getAttribute('src').slice(0, 5), ready, advanced: v.currentTime !== t0,
                error: v.error ? v.error.code : 0, title: document.querySelector('.overlay-title').textContent,
                description: document.querySelector('.overlay-description').textContent,
                time: document.querySelector('.overlay-time').textContent,
                centre: [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)], width: r.width,
                end: [Math.round(end.left + end.width / 2), Math.round(end.top + end.height / 2)]};)"),
                                            nullptr, false);
    ASSERT_TRUE(seen.contains("ok")) << seen.dump() << "\n" << session.program_log();
    const auto& view = seen["ok"];
    EXPECT_EQ(view["src"], "blob:");
    EXPECT_EQ(view["error"], 0);
    EXPECT_GE(view["ready"].get<int>(), 2);
    EXPECT_TRUE(view["advanced"].get<bool>()) << "the clip plays";
    // The break names its activity; the first invitation's words stay in its bubble.
    EXPECT_EQ(view["title"], "Stretch break");
    EXPECT_EQ(view["description"], "Stand up and stretch your arms and back with me.");
    EXPECT_TRUE(std::regex_match(view["time"].get<std::string>(), std::regex(R"(0:[0-3]\d left)"))) << view["time"];
    EXPECT_GT(view["width"].get<double>(), 400.0) << "the clip is large";

    const auto overlay = session.window_labelled("screensaver");
    const auto shot = std::filesystem::path(PEMBLY_ARTIFACTS_DIR) / "wellness-break-playing.png";
    std::filesystem::create_directories(shot.parent_path());
    // A busy machine paints the playing clip a moment after it decoded.
    std::array<int, 3> centre{};
    EXPECT_TRUE(session.wait_until(
        [&] {
            centre = session.screenshot(overlay->id, shot)
                         ? pixel_of(session, shot, view["centre"][0].get<int>(), view["centre"][1].get<int>())
                         : std::array<int, 3>{};
            return near_red(centre);
        },
        10s))
        << "the clip's figure is painted in the middle, not " << centre[0] << " " << centre[1] << " " << centre[2];
    const auto corner = pixel_of(session, shot, 20, 20);
    EXPECT_FALSE(near_red(corner));
    EXPECT_LT(corner[0] + corner[1] + corner[2], 200) << "the break covers the desktop with its own backdrop";

    ASSERT_TRUE(click_until(session, overlay->id, view["end"], [&] {
        auto gone = session.window_labelled("screensaver");
        return gone && !gone->viewable;
    })) << session.program_log();
    EXPECT_TRUE(session.wait_until([&] { return session.window_labelled("pet")->viewable; }, 10s))
        << "the pet is back on the desktop";
    EXPECT_NE(session.program_log().find("window `screensaver` invoked `hide_wellness`"), std::string::npos);
    EXPECT_EQ(session.program_log().find("invalidate_cached_pet_asset"), std::string::npos) << "the clip played";
}

// The screensaver covers the screen with the clock and the pet, and a click brings the
// desktop back.
TEST(FullscreenOverlay, TheScreensaverShowsTheClockAndThePetUntilAClick) {
    if (!run_quietly("command -v xdotool") || !std::filesystem::exists("/usr/bin/ffmpeg")) {
        GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    }
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_FALSE(home_with_keyed_pet(session).empty());
    Scripts scripts(session, session.home() / "e2e-scripts");
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    ASSERT_TRUE(session.start_program({"--autostart"}));
    ASSERT_TRUE(session.wait_for_viewable("pet", 40s).has_value()) << session.program_log();

    EXPECT_EQ(scripts.run("main", "return await window.__native.invoke('preview_screensaver', {});"), R"({"ok":null})");
    const auto overlay = session.wait_for_viewable("screensaver", 20s);
    ASSERT_TRUE(overlay.has_value()) << session.program_log();
    EXPECT_EQ(overlay->width, 1920);
    const auto seen = nlohmann::json::parse(scripts.run("screensaver", R"(
        for (let i = 0; i < 50; i++) {
          const v = document.querySelector('video.overlay-video');
          if (v && v.readyState >= 2) break;
          await new Promise((done) => setTimeout(done, 100));
        }
        const v = document.querySelector('video.overlay-video');
        const r = v.getBoundingClientRect();
        return {clock: document.querySelector('.overlay-clock').textContent, src: v.getAttribute('src').slice(0, 5),
                centre: [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]};)"),
                                            nullptr, false);
    ASSERT_TRUE(seen.contains("ok")) << seen.dump() << "\n" << session.program_log();
    EXPECT_TRUE(std::regex_search(seen["ok"]["clock"].get<std::string>(), std::regex(R"(\d\d:\d\d)")));
    EXPECT_EQ(seen["ok"]["src"], "blob:");
    const auto shot = std::filesystem::path(PEMBLY_ARTIFACTS_DIR) / "screensaver.png";
    const auto centre = seen["ok"]["centre"];
    EXPECT_TRUE(session.wait_until(
        [&] {
            return session.screenshot(overlay->id, shot) &&
                   near_red(pixel_of(session, shot, centre[0].get<int>(), centre[1].get<int>()));
        },
        10s))
        << "the pet is drawn";
    EXPECT_FALSE(session.window_labelled("pet")->viewable) << "the desktop pet steps aside meanwhile";

    ASSERT_TRUE(click_until(session, overlay->id, nlohmann::json::array({300, 300}), [&] {
        auto gone = session.window_labelled("screensaver");
        return gone && !gone->viewable;
    })) << session.program_log();
    EXPECT_TRUE(session.wait_until([&] { return session.window_labelled("pet")->viewable; }, 10s));
}

#endif


}  // namespace
