// The real program on a virtual X display: its windows, the page bridge, a second
// launch and the quit path, as a user's desktop sees them.
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 30s;

class RealProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
    }
    // Every window is there once the last one made at start-up is.
    bool wait_for_start_up() {
        return session.wait_until([&] { return session.window_labelled("reminder").has_value(); }, kStartLimit);
    }
    bool main_visible() {
        auto main = session.window_labelled("main");
        return main && main->viewable;
    }
    bool log_has(const std::string& text) { return session.program_log().find(text) != std::string::npos; }

    e2e::XSession session;
};

TEST_F(RealProgram, OpensItsWindowsWithTheirTitlesAndSizes) {
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(wait_for_start_up()) << session.program_log();
    struct Expected {
        const char* label;
        const char* title;
        int width;
        int height;
    };
    const Expected expected[] = {
        {"main", "Pembly Nook", 1100, 720},
        {"pet", "Pembly Nook Pet", 408, 632},
        {"ask", "Ask", 420, 640},
        {"reminder", "Pembly Nook Reminder", 360, 240},
        {"screensaver", "Pembly Nook", 1920, 1080},
    };
    for (const auto& e : expected) {
        auto window = session.window_labelled(e.label);
        ASSERT_TRUE(window.has_value()) << e.label;
        EXPECT_EQ(window->title, e.title) << e.label;
        EXPECT_EQ(window->width, e.width) << e.label;
        EXPECT_EQ(window->height, e.height) << e.label;
    }
    EXPECT_TRUE(session.wait_until([&] { return main_visible(); }, 10s));
    auto main = session.window_labelled("main");

    // The page asked a native command, got the answer, and said so through the bridge.
    EXPECT_TRUE(session.wait_until([&] { return log_has("window `main` emitted `page://system-state-shown`"); }, kStartLimit))
        << session.program_log();
    EXPECT_TRUE(log_has("window `main` invoked `get_wellness_system_state`: ok"));

    // The artifact shows the page as a person would see it once it has painted the answer.
    std::this_thread::sleep_for(1s);
    const auto shot = std::filesystem::path(PEMBLY_ARTIFACTS_DIR) / "main-window.png";
    if (!session.screenshot(main->id, shot)) std::cout << "no screenshot: ImageMagick or xwd missing\n";
}

TEST_F(RealProgram, SecondLaunchBringsTheMainWindowForwardAndExits) {
    ASSERT_TRUE(session.start_program({"--autostart"}));
    ASSERT_TRUE(wait_for_start_up()) << session.program_log();
    ASSERT_FALSE(main_visible()) << "autostart keeps the main window hidden";

    auto at_login = session.run_program_once({"--autostart"}, 30s);
    EXPECT_EQ(at_login.exit_code, 0) << at_login.output;
    EXPECT_FALSE(main_visible());

    auto second = session.run_program_once({}, 30s);
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_TRUE(session.wait_until([&] { return main_visible(); }, 10s));
}

TEST_F(RealProgram, TerminationSignalTakesTheQuitPath) {
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(wait_for_start_up()) << session.program_log();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(session.signal_program(SIGTERM));
    auto code = session.wait_program(20s);
    const auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(code.has_value()) << session.program_log();
    EXPECT_EQ(*code, 0) << session.program_log();
    // Held back for two seconds so the pages can finish their work.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 15s);
    EXPECT_TRUE(std::filesystem::exists(session.home() / ".local/share/com.pemblynook.zorvy/app-heartbeat.json"));
}

}  // namespace
