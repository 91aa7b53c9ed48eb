// The real program on a virtual X display: its windows, the page bridge, a second
// launch and the quit path, as a user's desktop sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <iostream>
#include <map>
#include <vector>
#include <thread>

#include "x_session.hpp"
#include "script_folder.hpp"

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
        {"ask", "Ask", 440, 699},
        // The reminder window's height is its page's to set (see the delivery test).
        {"reminder", "Pembly Nook Reminder", 374, -1},
        {"screensaver", "Pembly Nook", 1920, 1080},
    };
    for (const auto& e : expected) {
        auto window = session.window_labelled(e.label);
        ASSERT_TRUE(window.has_value()) << e.label;
        EXPECT_EQ(window->title, e.title) << e.label;
        EXPECT_EQ(window->width, e.width) << e.label;
        if (e.height >= 0) {
            EXPECT_EQ(window->height, e.height) << e.label;
        }
    }
    EXPECT_TRUE(session.wait_until([&] { return main_visible(); }, 10s));
    auto main = session.window_labelled("main");

    // The page asked a native command, got the answer, and said so through the bridge.
    EXPECT_TRUE(session.wait_for_log(e2e::kMainPageShown, kStartLimit)) << session.program_log();
    EXPECT_TRUE(session.log_has("window `main` invoked `get_settings`: ok"));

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

// Quitting: every window goes at once, the pages run on hidden through the quit delay,
// and the process ends soon after it. How long the quit took is written to the test's
// log (the median of a few runs), not held against a limit.
TEST_F(RealProgram, QuittingHidesEveryWindowAtOnceAndEndsAfterTheDelay) {
    std::vector<double> seconds;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (run > 0) {
            // A fresh start in the same home and on the same display.
            ASSERT_TRUE(session.wait_until([&] { return session.window_labelled("main") == std::nullopt; }, 10s));
        }
        ASSERT_TRUE(session.start_program({}));
        ASSERT_TRUE(wait_for_start_up()) << session.program_log();
        ASSERT_TRUE(session.wait_until([&] { return main_visible(); }, 10s));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(session.signal_program(SIGTERM));
        const auto nothing_shown = [&] {
            const auto all = session.windows();
            return std::none_of(all.begin(), all.end(), [](const e2e::XWindow& w) { return w.viewable; });
        };
        ASSERT_TRUE(session.wait_until(nothing_shown, 10s)) << session.program_log();
        // Hidden while the program still runs its quit delay, not by its end.
        const auto early = session.wait_program(0ms);
        EXPECT_FALSE(early.has_value()) << "the windows went only with the process";
        const auto code = early ? early : session.wait_program(20s);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;
        ASSERT_TRUE(code.has_value()) << session.program_log();
        EXPECT_EQ(*code, 0) << session.program_log();
        EXPECT_GE(took, 1900ms) << "held back for the pages";
        seconds.push_back(took.count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::ostringstream figures;
    figures << "quit took " << seconds[0] << " / " << seconds[1] << " / " << seconds[2] << " s (median " << seconds[1]
            << " s)";
    std::cout << figures.str() << "\n";
    RecordProperty("quit_seconds_median", std::to_string(seconds[1]));
}

using e2e::ScriptFolder;

#ifdef PEMBLY_E2E_HOOKS_BUILT
TEST_F(RealProgram, ATestBuildEvaluatesHarnessScriptsInTheNamedPage) {
    ScriptFolder scripts(session.home() / "e2e-scripts");
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(wait_for_start_up()) << session.program_log();
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, kStartLimit)) << session.program_log();

    scripts.request("state", "main", "return await window.__native.invoke('get_wellness_system_state', {});");
    scripts.request("missing", "nowhere", "return 1;");
    scripts.request("throws", "main", "throw new Error('boom');");
    for (const char* name : {"state", "missing", "throws"}) {
        EXPECT_TRUE(session.wait_until([&] { return std::filesystem::exists(scripts.result_path(name)); }, 20s))
            << name << "\n" << session.program_log();
    }
    EXPECT_EQ(scripts.result("state"), R"({"ok":"active"})");
    EXPECT_EQ(scripts.result("missing"), R"({"err":"no window `nowhere`"})");
    EXPECT_NE(scripts.result("throws").find("\"err\""), std::string::npos) << scripts.result("throws");
    // The page's command went through the bridge like any call of its own.
    EXPECT_TRUE(session.log_has("window `main` invoked `get_settings`: ok"));
}

// A shown reminder group reaches the reminder window once the main page activated its
// account and Ask is available, and the card's "Okay" records the answer and hides it.
TEST_F(RealProgram, ShowsADeliveredReminderAndTakesTheAnswer) {
    ScriptFolder scripts(session.home() / "e2e-scripts");
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    const auto data = session.home() / ".local/share/com.pemblynook.zorvy";
    std::filesystem::create_directories(data);
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string id = "00000000-0000-4000-8000-000000000010";
    {
        std::ofstream state(data / "reminders-state.json");
        state << R"({"schemaVersion":2,"accounts":{"acct-e2e":{"reminders":{")" << id << R"(":{"id":")" << id
              << R"(","content":"Stretch your legs","triggerAt":"2026-01-02T09:00:00Z","scheduleGeneration":1,)"
              << R"("acknowledgedScheduleGeneration":null,"source":{"kind":"quick_create","sourceRef":null,"originPetId":null},)"
              << R"("createdAt":"2026-01-02T08:00:00Z","updatedAt":"2026-01-02T08:00:00Z"}},"pendingOperations":[],)"
              << R"("modificationRecords":[],"delivery":{"visible":[{"reminderId":")" << id
              << R"(","scheduleGeneration":1}],"autoDismissAtMs":)" << now_ms + 600000 << "}}}}";
    }
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(wait_for_start_up()) << session.program_log();
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, kStartLimit)) << session.program_log();
    auto reminder_shown = [&] {
        auto window = session.window_labelled("reminder");
        return window && window->viewable;
    };
    EXPECT_FALSE(reminder_shown());

    scripts.request("activate", "main",
                    "await window.__native.invoke('activate_reminder_account', {accountId: 'acct-e2e', accountEpoch: 1});"
                    "return await window.__native.invoke('set_ask_shortcut_available', {available: true});");
    ASSERT_TRUE(session.wait_until([&] { return std::filesystem::exists(scripts.result_path("activate")); }, 20s));
    EXPECT_EQ(scripts.result("activate"), R"({"ok":true})");
    ASSERT_TRUE(session.wait_until(reminder_shown, 20s)) << session.program_log();

    // The card lays itself out and asks for its height; then "Okay" answers the group.
    const std::string card = "const text = document.querySelector('.reminder-content');"
                             "return text ? text.textContent : null;";
    std::string content;
    for (int attempt = 0; attempt < 20 && content != R"({"ok":"Stretch your legs"})"; ++attempt) {
        const auto name = "card" + std::to_string(attempt);
        scripts.request(name, "reminder", card);
        ASSERT_TRUE(session.wait_until([&] { return std::filesystem::exists(scripts.result_path(name)); }, 20s));
        content = scripts.result(name);
        if (content != R"({"ok":"Stretch your legs"})") std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(content, R"({"ok":"Stretch your legs"})");
    EXPECT_TRUE(session.wait_until([&] { return session.window_labelled("reminder")->height > 1; }, 10s));
    EXPECT_EQ(session.window_labelled("reminder")->width, 374);

    scripts.request("okay", "reminder", "document.querySelector('.reminder-actions button').click(); return true;");
    ASSERT_TRUE(session.wait_until([&] { return std::filesystem::exists(scripts.result_path("okay")); }, 20s));
    EXPECT_TRUE(session.wait_until([&] { return !reminder_shown(); }, 20s)) << session.program_log();
    std::ifstream written(data / "reminders-state.json");
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_NE(text.str().find("\"kind\": \"acknowledge\""), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\"visible\": []"), std::string::npos) << text.str();
}
#else
TEST_F(RealProgram, ADefaultBuildHasNoScriptEntry) {
    // Not even the entry's name is in the program file.
    std::ifstream program(PEMBLY_PROGRAM_PATH, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(program)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("PEMBLY_E2E_SCRIPTS"), std::string::npos);

    // And a request left for it stays untaken.
    ScriptFolder scripts(session.home() / "e2e-scripts");
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    ASSERT_TRUE(session.start_program({"--autostart"}));
    ASSERT_TRUE(wait_for_start_up()) << session.program_log();
    scripts.request("state", "main", "return await window.__native.invoke('get_wellness_system_state', {});");
    // A second launch goes round the running program's main loop, well after the request arrived.
    auto second = session.run_program_once({}, 30s);
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_TRUE(session.wait_until([&] { return main_visible(); }, 10s));
    EXPECT_FALSE(std::filesystem::exists(scripts.result_path("state")));
    EXPECT_TRUE(std::filesystem::exists(scripts.path() / "state.request.json"));
}
#endif

}  // namespace

namespace {

// The web content processes under a process, found through every process's parent.
std::vector<pid_t> web_processes_under(pid_t root) {
    std::map<pid_t, std::pair<pid_t, std::string>> table;  // pid -> (parent, name)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text;
        if (!std::getline(in, text)) continue;
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (state == 'Z') continue;
        table[std::stoi(name)] = {parent, text.substr(open + 1, close - open - 1)};
    }
    std::vector<pid_t> found;
    for (const auto& [pid, row] : table) {
        if (row.second != "WebKitWebProces") continue;
        for (pid_t up = row.first; up > 1; up = table.contains(up) ? table[up].first : 0) {
            if (up == root) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// A process's environment, one "NAME=value" per entry.
std::vector<std::string> environment_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> entries;
    for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
    return entries;
}

}  // namespace

TEST_F(RealProgram, AfterTheWebProcessDiesThePagesComeBackInOneNewProcess) {
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(wait_for_start_up()) << session.program_log();
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, kStartLimit)) << session.program_log();
    const auto before = web_processes_under(session.program_pid());
    ASSERT_EQ(before.size(), 1U) << "the windows share one web process";
    // Started without a choice of its own, the web process draws with one software thread.
    const auto environment = environment_of(before.front());
    EXPECT_NE(std::find(environment.begin(), environment.end(), "LP_NUM_THREADS=1"), environment.end());

    ::kill(before.front(), SIGKILL);
    // The main page is back when it has called its command and answered again.
    ASSERT_TRUE(session.wait_until([&] { return session.log_count(e2e::kMainPageShown) >= 2; }, kStartLimit))
        << session.program_log();
    // The main page's alone: the panels nobody has wanted yet, and the pet's on a profile
    // with no pet, have no page to lose.
    EXPECT_EQ(session.log_count("crashed; reloading"), 1U) << session.program_log();
    // Give the last of the pages time to start whatever process they would.
    std::this_thread::sleep_for(2s);
    const auto after = web_processes_under(session.program_pid());
    ASSERT_EQ(after.size(), 1U) << "the reloaded pages share one new process";
    EXPECT_NE(after.front(), before.front());
    EXPECT_TRUE(main_visible());
}

TEST_F(RealProgram, TheMainPageComesUpFirstAndTheHiddenPanelsLoadWhenWanted) {
#ifdef PEMBLY_E2E_HOOKS_BUILT
    ScriptFolder scripts(session.home() / "e2e-scripts");
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
#endif
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(wait_for_start_up()) << session.program_log();
    ASSERT_TRUE(session.wait_for_log("window `main` painted its view", kStartLimit)) << session.program_log();

    // The Ask panel, the reminder card and the overlay stay unloaded while nobody wants them,
    // and so does the pet page while there is no pet.
    std::this_thread::sleep_for(2s);
    for (const char* idle : {"pet", "ask", "reminder", "screensaver"}) {
        EXPECT_FALSE(session.log_has(std::string("window `") + idle + "` invoked")) << idle << "\n"
                                                                                    << session.program_log();
    }

#ifdef PEMBLY_E2E_HOOKS_BUILT
    // Presented, the panel's page loads and takes up the presentation made before it listened.
    scripts.request("available", "main", "return await window.__native.invoke('set_ask_shortcut_available', {available: true});");
    ASSERT_TRUE(session.wait_until([&] { return std::filesystem::exists(scripts.result_path("available")); }, 20s));
    scripts.request("present", "main", "return await window.__native.invoke('present_ask_window');");
    ASSERT_TRUE(session.wait_until([&] { return std::filesystem::exists(scripts.result_path("present")); }, 20s));
    EXPECT_EQ(scripts.result("present"), R"({"ok":1})") << session.program_log();
    EXPECT_TRUE(session.wait_for_log("window `ask` invoked `get_ask_window_presentation_id`: ok", kStartLimit))
        << session.program_log();
    EXPECT_FALSE(session.log_has("window `reminder` invoked")) << session.program_log();
    // Made only now, the panel's page joins the process the others share.
    EXPECT_EQ(web_processes_under(session.program_pid()).size(), 1U);
#endif
}

#ifdef PEMBLY_E2E_HOOKS_BUILT
TEST_F(RealProgram, AfterAStartWithNoPetThePetPageLoadsAndThePetShowsOnceOneIsSaved) {
    ScriptFolder scripts(session.home() / "e2e-scripts");
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(wait_for_start_up()) << session.program_log();
    ASSERT_TRUE(session.wait_for_log("window `main` painted its view", kStartLimit)) << session.program_log();
    // Changes that bring no pet leave the pet page unloaded.
    scripts.request("onboarded", "main", "return await window.__native.invoke('complete_onboarding');");
    ASSERT_TRUE(session.wait_until([&] { return std::filesystem::exists(scripts.result_path("onboarded")); }, 20s));
    std::this_thread::sleep_for(2s);
    ASSERT_FALSE(session.log_has("window `pet` invoked")) << session.program_log();
    ASSERT_FALSE(session.window_labelled("pet")->viewable);

    scripts.request("saved", "main",
                    "const answer = await window.__native.invoke('save_pet_profile', "
                    "{profile: {id: '__new-pet-draft-1', name: 'Pip', source: 'user', sourcePhotoPaths: []}});"
                    "return answer.settings.pets.length;");
    ASSERT_TRUE(session.wait_until([&] { return std::filesystem::exists(scripts.result_path("saved")); }, 20s));
    EXPECT_EQ(scripts.result("saved"), R"({"ok":1})") << session.program_log();
    // The page starts, draws the new pet, and the window comes on screen.
    EXPECT_TRUE(session.wait_for_log("window `pet` invoked", kStartLimit)) << session.program_log();
    EXPECT_TRUE(session.wait_until(
        [&] {
            auto pet = session.window_labelled("pet");
            return pet && pet->viewable;
        },
        40s))
        << session.program_log();
}
#endif
