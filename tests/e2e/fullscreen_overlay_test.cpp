// A wellness break on a real desktop: the overlay covers the whole monitor while the
// break shows, and the pet is back as it was once the break has ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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
    ASSERT_TRUE(session.wait_until([&] {
        return session.program_log().find("window `main` emitted `page://system-state-shown`") != std::string::npos;
    }, 30s)) << session.program_log();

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

#endif

}  // namespace
