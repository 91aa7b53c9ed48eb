/*
 * Starts the whole application on a headless desktop and checks what shows from outside: windows,
 * tray, delivered events, command replies, exit code, log lines and stored files. A test that
 * starts the program makes its temporary home before the harness, so the home is there during
 * start-up and outlives the harness. Arguments, forced failures and damaged files must be in place
 * before start is called. The quit tests then move time forward through the harness and read the
 * deliveries recorded so far.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "assistant/ask_window.hpp"
#include "base/files.hpp"
#include "driver/harness.hpp"
#include "support/fifo_watchdog.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using driver::Harness;
using driver::HarnessOptions;

// Kept in alphabetical order, because it is compared element by element with lists that were
// sorted first. A new window has to be inserted at its sorted place.
const std::vector<std::string> kAllWindows = {"ask", "main", "pet", "reminder", "screensaver"};

// Returns one entry per delivery, not per window, so duplicates stay in the list. An event
// broadcast twice to the five windows gives ten entries and no longer equals kAllWindows. Sorting
// makes the result independent of the delivery order.
std::vector<std::string> receivers(Harness& harness, const std::string& event) {
    std::vector<std::string> windows;
    for (const auto& delivery : harness.desktop().deliveries()) {
        if (delivery.event == event) windows.push_back(delivery.window);
    }
    std::sort(windows.begin(), windows.end());
    return windows;
}

// A window that does not exist also counts as not visible. A test that needs a hidden but living
// window must check its snapshot as well.
bool visible(Harness& harness, const std::string& label) {
    auto window = harness.desktop().window_snapshot(label);
    return window && window->visible;
}

// The rejected rows differ from the flag in letter case, an attached value, a blank at either end
// or a missing dash, so trimming, case folding or prefix matching would each break a row. The
// empty list checks that not even a program path is required.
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
    // Compares the full list, so an unexpected extra window fails as well as a missing one.
    EXPECT_EQ(labels, kAllWindows);
    EXPECT_TRUE(visible(harness, "main"));
    EXPECT_TRUE(harness.desktop().window_snapshot("main")->focused);
    // The pet shows once its page has drawn a pet; without any pet it stays hidden.
    EXPECT_FALSE(visible(harness, "pet"));
    EXPECT_FALSE(visible(harness, "ask"));
    // Stops the test here when there is no tray, since the next line dereferences the snapshot.
    ASSERT_TRUE(harness.desktop().tray_snapshot().has_value());
    EXPECT_EQ(harness.desktop().tray_snapshot()->id, "velmo-pane");
    EXPECT_FALSE(harness.exit_code().has_value());
}

// A state file that is no regular file (a FIFO, a link to a device that never
// ends) or far too large is refused unread, without waiting, like a damaged one:
// the settings and the heartbeat queue set it aside at their first write, the
// reminders stay off and leave it where it is.
TEST(Startup, StateFilesThatCannotBeReadWholeAreRefusedWithoutWaiting) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        // The type of the entry itself, with links not followed. It is how the test recognises the
        // old file after it has been renamed.
        fs::file_type type;
        const char* reason;
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo,
         "not a regular file"},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, fs::file_type::symlink,
         "not a regular file"},
        {"a gigabyte",
         [](const fs::path& p) {
             // The temporary stream creates an empty file and closes it within this statement;
             // resize_file needs an existing file.
             std::ofstream{p};
             // 1 << 30 is 1073741824 bytes, sixteen times the 67108864 named in the expected
             // reason.
             fs::resize_file(p, std::uintmax_t{1} << 30);  // sparse: no disk, and never read
         },
         fs::file_type::regular, "file larger than 67108864 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempHome home;
        const fs::path data = home.data_dir();
        fs::create_directories(data);
        for (const char* name : {"settings.json", "reminders-state.json", "app-heartbeat.json"}) c.make(data / name);
        // Set up before start, because opening a FIFO for reading normally blocks until a writer
        // opens it. The check at the end of the loop body reports whether a reader had to be
        // released.
        testing_support::FifoWatchdog watchdog(
            {data / "settings.json", data / "reminders-state.json", data / "app-heartbeat.json"});
        Harness harness;
        harness.start();
        ASSERT_FALSE(harness.exit_code().has_value());

        const auto settings = harness.invoke("main", "get_settings", base::Json::object());
        ASSERT_TRUE(settings.ok);
        EXPECT_EQ(settings.value["locale"], "en") << "defaults";
        // The pet window stores its first stage point at start-up: that write keeps the file aside.
        EXPECT_EQ(fs::symlink_status(data / "settings.json.corrupt").type(), c.type);
        // A regular file here is the newly written one. In the gigabyte case the old file was
        // regular too, so there only the check on the .corrupt name shows that it was moved.
        // symlink_status matters for the link case: following it would report the device instead.
        EXPECT_EQ(fs::symlink_status(data / "settings.json").type(), fs::file_type::regular);

        const auto reminders =
            harness.invoke("main", "activate_reminder_account", {{"accountId", "acct-1"}, {"accountEpoch", 1}});
        EXPECT_FALSE(reminders.ok);
        // For the FIFO the whole text is "reminder state unavailable: not a regular file".
        EXPECT_EQ(reminders.value, std::string("reminder state unavailable: ") + c.reason);
        EXPECT_EQ(fs::symlink_status(data / "reminders-state.json").type(), c.type) << "left where it is";

        // The user id has to be stored before the next checks, as this write moves the old queue
        // file away. Its suffix is .unreadable, unlike .corrupt for the settings.
        ASSERT_TRUE(harness.invoke("main", "set_app_heartbeat_user_id", {{"userId", "u"}}).ok);
        EXPECT_EQ(fs::symlink_status(data / "app-heartbeat.json.unreadable").type(), c.type);
        EXPECT_EQ(fs::symlink_status(data / "app-heartbeat.json").type(), fs::file_type::regular);

        EXPECT_FALSE(watchdog.released_a_reader()) << "start-up waited on a FIFO";
    }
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
        // Hidden in all three cases because a fresh home has no pet, not because of the flag.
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
    // The created lists pin down the order of start-up: main and screensaver come before pet, then
    // ask, then reminder, and the tray last. A failing pet window therefore leaves two windows and
    // a failing tray leaves all five. Moving a step means changing these lists.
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
        // Passed as an option so that the failure is armed before start reaches the step.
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
    // An empty exit code does not equal 101, so this also fails if the program kept running.
    EXPECT_EQ(harness.exit_code(), 101);
    EXPECT_TRUE(harness.desktop().window_snapshots().empty());
    // Calling back() on an empty list is undefined, hence the assertion before it.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines().back().find("bad table"), std::string::npos);
}

TEST(QuitPath, FirstRequestIsHeldTwoSecondsThenExitsWithZero) {
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    ASSERT_TRUE(visible(harness, "main"));
    harness.request_exit(0);
    EXPECT_FALSE(harness.exit_code().has_value());
    EXPECT_EQ(receivers(harness, "app://quit-requested"), kAllWindows);
    // The user sees the program go at once; its pages still run and commands still answer.
    for (const auto& window : harness.desktop().window_snapshots()) EXPECT_FALSE(window.visible) << window.label;
    EXPECT_TRUE(harness.invoke("main", "get_wellness_system_state", base::Json::object()).ok);
    // 1990 ms and then 10 ms add up to exactly 2000 ms, which brackets the end of the hold from
    // both sides.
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
    // Only a quarter of the two-second hold has passed, so the exit below can come only from the
    // second click.
    harness.advance(500ms);
    harness.desktop().tray_click("quit");
    harness.settle();
    EXPECT_EQ(harness.exit_code(), 0);
    EXPECT_EQ(receivers(harness, "app://quit-requested"), kAllWindows);
}

// Whichever thread comes first is held and the other goes through, so the exit code is there
// without moving the clock. Had both been held it would be empty; had neither, no quit event would
// have been delivered.
TEST(QuitPath, RacingRequestsHoldBackExactlyOnce) {
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    auto app = *harness.app();
    std::thread first([&] { app.request_exit(0); });
    std::thread second([&] { app.request_exit(0); });
    // Both threads must have finished before settle, so that it runs with both requests already
    // made.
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
        // The first id is dropped on purpose: the close request must carry the latest one.
        assistant::issue_ask_presentation_id(*harness.app());
        const auto id = assistant::issue_ask_presentation_id(*harness.app());
        harness.request_exit(0);
        ASSERT_EQ(receivers(harness, "ask://close-requested"), std::vector<std::string>{"ask"});
        for (const auto& delivery : harness.desktop().deliveries()) {
            if (delivery.event != "ask://close-requested") continue;
            // Compared as text, so key order and spacing count. An id of 7 would give
            // {"presentationId":7,"version":1}.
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
    // Read right after the request with no time advanced, so the sample must already be on disk
    // while the exit is still held.
    auto text = base::read_file(home.data_dir() / "app-heartbeat.json");
    ASSERT_TRUE(text.has_value());
    auto stored = base::parse_json(*text);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ((*stored)["pendingSamples"].size(), 1u);
    const auto& sample = (*stored)["pendingSamples"][0];
    EXPECT_EQ(sample["reason"], "quit");
    // Equals the 5000 ms advanced above. The single pending entry also shows that no other sample
    // was queued in that time.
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

    // Tried before the plain launch, while the main window is still hidden; afterwards it could
    // not show that the flag leaves the window alone.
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
    // The window must survive its close button, just as the main window does.
    EXPECT_TRUE(harness.desktop().window_snapshot("ask").has_value());
    EXPECT_TRUE(receivers(harness, "ask://close-requested").empty());
}

}  // namespace
