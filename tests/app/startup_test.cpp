#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "assistant/ask_window.hpp"
#include "base/files.hpp"
#include "driver/harness.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using driver::Harness;
using driver::HarnessOptions;

const std::vector<std::string> kAllWindows = {"ask", "main", "pet", "reminder", "screensaver"};

std::vector<std::string> receivers(Harness& harness, const std::string& event) {
    std::vector<std::string> windows;
    for (const auto& delivery : harness.desktop().deliveries()) {
        if (delivery.event == event) windows.push_back(delivery.window);
    }
    std::sort(windows.begin(), windows.end());
    return windows;
}

bool visible(Harness& harness, const std::string& label) {
    auto window = harness.desktop().window_snapshot(label);
    return window && window->visible;
}

TEST(AutostartFlag, MatchesOnlyTheExactElement) {
    struct Case {
        std::vector<std::string> args;
        bool expected;
    };
    const Case cases[] = {
        {{"pembly-nook", "--autostart"}, true},
        {{"--autostart"}, true},  // the program path counts too
        {{"pembly-nook", "--other", "--autostart", "x"}, true},
        {{"pembly-nook"}, false},
        {{}, false},
        {{"pembly-nook", "--Autostart"}, false},
        {{"pembly-nook", "--AUTOSTART"}, false},
        {{"pembly-nook", "--autostart=1"}, false},
        {{"pembly-nook", " --autostart"}, false},
        {{"pembly-nook", "--autostart "}, false},
        {{"pembly-nook", "-autostart"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::has_autostart_arg(c.args), c.expected) << ::testing::PrintToString(c.args);
    }
}

TEST(Startup, CreatesEveryWindowAndTheTrayAndShowsTheMainWindow) {
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    std::vector<std::string> labels;
    for (const auto& window : harness.desktop().window_snapshots()) labels.push_back(window.label);
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, kAllWindows);
    EXPECT_TRUE(visible(harness, "main"));
    EXPECT_TRUE(harness.desktop().window_snapshot("main")->focused);
    // The pet shows once its page has drawn a pet; without any pet it stays hidden.
    EXPECT_FALSE(visible(harness, "pet"));
    EXPECT_FALSE(visible(harness, "ask"));
    ASSERT_TRUE(harness.desktop().tray_snapshot().has_value());
    EXPECT_EQ(harness.desktop().tray_snapshot()->id, "velmo-pane");
    EXPECT_FALSE(harness.exit_code().has_value());
}

TEST(Startup, AutostartKeepsOnlyTheMainWindowHidden) {
    struct Case {
        std::vector<std::string> args;
        bool main_visible;
    };
    const Case cases[] = {
        {{"pembly-nook", "--autostart"}, false},
        {{"pembly-nook", "--AUTOSTART"}, true},
        {{"pembly-nook", "--autostart=yes"}, true},
    };
    for (const auto& c : cases) {
        testing_support::TempHome home;
        HarnessOptions options;
        options.args = c.args;
        Harness harness(options);
        harness.start();
        EXPECT_EQ(visible(harness, "main"), c.main_visible) << c.args.back();
        EXPECT_FALSE(visible(harness, "pet"));
        EXPECT_TRUE(harness.desktop().tray_snapshot().has_value());
    }
}

TEST(Startup, AbortingStepEndsStartUpWithItsError) {
    struct Case {
        const char* what;
        std::function<void(shell::headless::HeadlessBackend&)> prepare;
        const char* expected_line;
        std::vector<std::string> created;
    };
    const Case cases[] = {
        {"tray", [](auto& desktop) { desktop.fail_tray_creation("no status area"); },
         "Failed to setup app: no status area", kAllWindows},
        {"pet window", [](auto& desktop) { desktop.fail_window_creation("pet", "no visual"); },
         "Failed to setup app: no visual", {"main", "screensaver"}},
        {"reminder window", [](auto& desktop) { desktop.fail_window_creation("reminder", "out of handles"); },
         "Failed to setup app: out of handles", {"ask", "main", "pet", "screensaver"}},
    };
    for (const auto& c : cases) {
        testing_support::TempHome home;
        testing_support::LogCapture log;
        HarnessOptions options;
        options.prepare = c.prepare;
        Harness harness(options);
        harness.start();
        ASSERT_TRUE(harness.exit_code().has_value()) << c.what;
        EXPECT_NE(*harness.exit_code(), 0) << c.what;
        EXPECT_TRUE(log.contains(c.expected_line)) << c.what;
        // Windows made by earlier steps are not torn down.
        std::vector<std::string> labels;
        for (const auto& window : harness.desktop().window_snapshots()) labels.push_back(window.label);
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ(labels, c.created) << c.what;
    }
}

TEST(Startup, ContextFailureExitsWith101BeforeAnyWindow) {
    testing_support::TempHome home;
    testing_support::LogCapture log;
    HarnessOptions options;
    options.build_context = []() -> base::Result<context::AppContext> { return base::fail("bad table"); };
    Harness harness(options);
    harness.start();
    EXPECT_EQ(harness.exit_code(), 101);
    EXPECT_TRUE(harness.desktop().window_snapshots().empty());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines().back().find("bad table"), std::string::npos);
}

TEST(QuitPath, FirstRequestIsHeldTwoSecondsThenExitsWithZero) {
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    harness.request_exit(0);
    EXPECT_FALSE(harness.exit_code().has_value());
    EXPECT_EQ(receivers(harness, "app://quit-requested"), kAllWindows);
    // Commands still answer while quitting.
    EXPECT_TRUE(harness.invoke("main", "get_wellness_system_state", base::Json::object()).ok);
    harness.advance(1990ms);
    EXPECT_FALSE(harness.exit_code().has_value());
    harness.advance(10ms);
    EXPECT_EQ(harness.exit_code(), 0);
    EXPECT_EQ(receivers(harness, "app://quit-requested"), kAllWindows);  // sent once
}

TEST(QuitPath, SecondRequestGoesThroughAtOnce) {
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    harness.desktop().tray_click("quit");
    harness.settle();
    EXPECT_FALSE(harness.exit_code().has_value());
    harness.advance(500ms);
    harness.desktop().tray_click("quit");
    harness.settle();
    EXPECT_EQ(harness.exit_code(), 0);
    EXPECT_EQ(receivers(harness, "app://quit-requested"), kAllWindows);
}

TEST(QuitPath, RacingRequestsHoldBackExactlyOnce) {
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    auto app = *harness.app();
    std::thread first([&] { app.request_exit(0); });
    std::thread second([&] { app.request_exit(0); });
    first.join();
    second.join();
    harness.settle();
    EXPECT_EQ(harness.exit_code(), 0);
    EXPECT_EQ(receivers(harness, "app://quit-requested"), kAllWindows);
}

TEST(QuitPath, AskCloseRequestOnlyAfterAPresentationWasIssued) {
    {
        testing_support::TempHome home;
        Harness harness;
        harness.start();
        harness.request_exit(0);
        EXPECT_TRUE(receivers(harness, "ask://close-requested").empty());
    }
    {
        testing_support::TempHome home;
        Harness harness;
        harness.start();
        assistant::issue_ask_presentation_id(*harness.app());
        const auto id = assistant::issue_ask_presentation_id(*harness.app());
        harness.request_exit(0);
        ASSERT_EQ(receivers(harness, "ask://close-requested"), std::vector<std::string>{"ask"});
        for (const auto& delivery : harness.desktop().deliveries()) {
            if (delivery.event != "ask://close-requested") continue;
            EXPECT_EQ(delivery.payload_json, "{\"presentationId\":" + std::to_string(id) + ",\"version\":1}");
        }
    }
}

TEST(QuitPath, RecordsTheLastUsageSample) {
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    harness.advance(5000ms);
    harness.request_exit(0);
    auto text = base::read_file(home.data_dir() / "app-heartbeat.json");
    ASSERT_TRUE(text.has_value());
    auto stored = base::parse_json(*text);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ((*stored)["pendingSamples"].size(), 1u);
    const auto& sample = (*stored)["pendingSamples"][0];
    EXPECT_EQ(sample["reason"], "quit");
    EXPECT_EQ(sample["durationMs"], 5000);
    EXPECT_EQ(sample["sequence"], 1);
    EXPECT_EQ(receivers(harness, "app://heartbeat-samples-ready"), kAllWindows);
}

TEST(SecondLaunch, BringsTheMainWindowForwardUnlessAutostart) {
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    harness.desktop().user_close("main");
    harness.settle();
    ASSERT_TRUE(harness.desktop().window_snapshot("main").has_value()) << "closing only hides the main window";
    EXPECT_FALSE(visible(harness, "main"));

    harness.second_launch({"pembly-nook", "--autostart"});
    EXPECT_FALSE(visible(harness, "main"));

    harness.second_launch({"pembly-nook"});
    EXPECT_TRUE(visible(harness, "main"));
    EXPECT_TRUE(harness.desktop().window_snapshot("main")->focused);
    EXPECT_FALSE(harness.exit_code().has_value());
}

TEST(AskWindow, CloseButtonIsHeldBackAndSendsNothingWithoutAPresentation) {
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    harness.desktop().user_close("ask");
    harness.settle();
    EXPECT_TRUE(harness.desktop().window_snapshot("ask").has_value());
    EXPECT_TRUE(receivers(harness, "ask://close-requested").empty());
}

}  // namespace
