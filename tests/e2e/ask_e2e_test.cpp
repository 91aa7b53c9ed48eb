// The Ask side of the real program on a virtual X display: the double-Shift gesture
// typed on the keyboard reaches the main page, and a download goes through the
// desktop's own save dialog.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "script_folder.hpp"
#include "window_manager.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 30s;

using Scripts = e2e::ScriptFolder;

class AskOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
        if (session.run_on_display("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
        ASSERT_TRUE(session.start_program({}));
        ASSERT_TRUE(session.wait_until([&] { return session.window_labelled("reminder").has_value(); }, kStartLimit))
            << session.program_log();
        ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, kStartLimit)) << session.program_log();
        // The Ask page loads when it is first wanted; the tests script it, which loads it.
        scripts.request("ask-page", "ask", "return true;");
        ASSERT_TRUE(session.wait_for_log("window `ask` invoked `get_settings`", kStartLimit)) << session.program_log();
    }

    // Runs `script` in `window`'s page and waits for its result.
    std::string evaluate(const std::string& name, const std::string& window, const std::string& script,
                         std::chrono::milliseconds limit = 20s) {
        scripts.request(name, window, script);
        if (!session.wait_until([&] { return std::filesystem::exists(scripts.result_path(name)); }, limit)) {
            return "(no result)";
        }
        // The result file appears by rename, so it is whole once it exists.
        return scripts.result(name);
    }

    // Asks `window`'s page to save a small file and waits for the Save dialog to be shown and
    // laid out; answers the dialog, or nothing when it never showed.
    std::optional<e2e::XWindow> request_save_dialog(const std::string& window) {
        scripts.request("save", window,
                        "return await window.__native.invoke('save_assistant_download',"
                        " {name: 'today.txt', dataBase64: 'aGVsbG8='});");
        if (!session.wait_until(
                [&] {
                    const auto shown = session.window_titled("Save File");
                    return shown && shown->viewable;
                },
                20s)) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(1s);  // let the chooser lay itself out
        return session.window_titled("Save File");
    }

    // The account has a conversation and Ask is available: the main page presents the panel.
    // Answers which of the three steps went through, in order.
    std::string present_panel() {
        std::string done;
        if (evaluate("panel", "ask",
                     "return await window.__native.invoke('set_ask_conversation_present', {present: true});") !=
            R"({"ok":"panel"})") {
            return done;
        }
        done = "panel";
        if (evaluate("available", "main",
                     "return await window.__native.invoke('set_ask_shortcut_available', {available: true});") !=
            R"({"ok":true})") {
            return done;
        }
        done += ", available";
        if (evaluate("present", "main", "return await window.__native.invoke('present_ask_window');") !=
            R"({"ok":1})") {
            return done;
        }
        return done + ", presented";
    }

    e2e::XSession session;
    Scripts scripts{session.home() / "e2e-scripts"};
};

#ifdef PEMBLY_E2E_HOOKS_BUILT
TEST_F(AskOnTheDesktop, PressingShiftTwiceAsksTheMainPageForAsk) {
    ASSERT_EQ(evaluate("listen", "main",
                       "window.__asked = 0;"
                       "await window.__native.listen('ask://shortcut-requested', () => { window.__asked += 1; });"
                       "return true;"),
              R"({"ok":true})");
    // Slow taps are no gesture; two quick ones are.
    // One xdotool per call: the display is set for the one command.
    auto tap = [&](const char* key) { session.run_on_display(std::string("xdotool key ") + key); };
    tap("Shift_L");
    std::this_thread::sleep_for(600ms);
    tap("Shift_L");
    std::this_thread::sleep_for(600ms);
    tap("Shift_L");
    tap("Shift_L");
    std::string asked;
    EXPECT_TRUE(session.wait_until(
        [&] {
            asked = evaluate("count", "main", "return window.__asked;", 5s);
            return asked == R"({"ok":1})";
        },
        10s))
        << asked << "\n"
        << session.program_log();
    // Shift held down with another key is typing, not a gesture.
    std::this_thread::sleep_for(600ms);
    tap("Shift_L");
    tap("a");
    tap("Shift_L");
    EXPECT_EQ(evaluate("again", "main", "return window.__asked;"), R"({"ok":1})");
}

TEST_F(AskOnTheDesktop, TheWindowManagerIsToldTheMinimumOfEachMode) {
    auto ask = session.window_labelled("ask");
    ASSERT_TRUE(ask.has_value());
    auto minimum = [&] {
        const std::string hints = session.run_on_display("xprop -id " + ask->id + " WM_NORMAL_HINTS");
        const auto at = hints.find("program specified minimum size: ");
        if (at == std::string::npos) return std::string("(none)");
        return hints.substr(at + 32, hints.find('\n', at) - at - 32);
    };
    // The account has a conversation, so the next presentation opens the panel.
    ASSERT_EQ(present_panel(), "panel, available, presented") << session.program_log();
    EXPECT_TRUE(session.wait_until([&] { return minimum() == "390 by 609"; }, 10s)) << minimum();

    // Back to the bar for the next presentation; the first message grows it again.
    ASSERT_EQ(
        evaluate("close", "ask", "return await window.__native.invoke('complete_ask_close', {presentationId: 1});"),
        R"({"ok":true})");
    ASSERT_EQ(evaluate("bar", "ask",
                       "return await window.__native.invoke('set_ask_conversation_present', {present: false});"),
              R"({"ok":"bar"})");
    ASSERT_EQ(evaluate("again", "main", "return await window.__native.invoke('present_ask_window');"), R"({"ok":2})");
    EXPECT_TRUE(session.wait_until([&] { return minimum() == "390 by 233"; }, 10s)) << minimum();
    ASSERT_EQ(evaluate("sent", "ask", "return await window.__native.invoke('mark_ask_message_sent');"),
              R"({"ok":"panel"})");
    EXPECT_TRUE(session.wait_until([&] { return minimum() == "390 by 609"; }, 10s)) << minimum();
    const auto artifacts = std::filesystem::path(PEMBLY_ARTIFACTS_DIR);
    std::filesystem::create_directories(artifacts);
    (void)session.screenshot(ask->id, artifacts / "ask-panel-after-first-message.png");
}

TEST_F(AskOnTheDesktop, ADownloadIsSavedWhereTheUserPointsTheSaveDialog) {
    const auto target = session.home() / "chosen.txt";
    // The call waits for the dialog, so its answer comes once the dialog is done.
    scripts.request("save", "ask",
                    "return await window.__native.invoke('save_assistant_download',"
                    " {name: 'notes/today.txt', dataBase64: 'aGVsbG8='});");
    ASSERT_TRUE(session.wait_until([&] { return session.window_titled("Save File").has_value(); }, 20s))
        << session.program_log();
    const auto dialog = session.window_titled("Save File");
    ASSERT_TRUE(dialog.has_value());
    // The name field holds the suggested name; replace it with a full path and accept.
    // No window manager runs here: the new dialog has the focus by itself.
    std::this_thread::sleep_for(500ms);
    session.run_on_display("xdotool key --delay 50 End shift+Home BackSpace");
    session.run_on_display("xdotool type --delay 20 '" + target.string() + "'");
    session.run_on_display("xdotool key --delay 100 Return");
    ASSERT_TRUE(session.wait_until([&] { return std::filesystem::exists(scripts.result_path("save")); }, 20s))
        << session.program_log();
    EXPECT_EQ(scripts.result("save"), R"({"ok":")" + target.string() + R"("})");
    std::ifstream saved(target);
    std::stringstream bytes;
    bytes << saved.rdbuf();
    EXPECT_EQ(bytes.str(), "hello");
}

// The client windows from the bottom of the stack to the top, as the window manager has them.
std::vector<std::string> stacking(const e2e::XSession& session) {
    const std::string text = session.run_on_display("xprop -root _NET_CLIENT_LIST_STACKING");
    std::vector<std::string> ids;
    for (auto at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2)) {
        ids.push_back(text.substr(at, text.find_first_of(", \n", at) - at));
    }
    return ids;
}

bool same_window(const std::string& a, const std::string& b) {
    return std::stoul(a, nullptr, 16) == std::stoul(b, nullptr, 16);
}

// Moves the panel `ask` over the screen point (x, y) and answers whether the window
// manager keeps `dialog` above it there.
bool stays_above_the_panel_moved_over(const e2e::XSession& session, const std::string& dialog, const std::string& ask,
                                      int x, int y) {
    session.run_on_display("xdotool windowmove " + ask + " " + std::to_string(x - 200) + " " + std::to_string(y - 300));
    std::this_thread::sleep_for(500ms);
    const auto order = stacking(session);
    const auto place = [&](const std::string& id) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (same_window(order[i], id)) return static_cast<int>(i);
        }
        return -1;
    };
    return place(dialog) > place(ask);
}

// The Ask panel is kept above every window. Its save dialog belongs to it, so the window
// manager keeps the dialog above the panel: its buttons are there to be clicked even
// where the panel lies over the dialog.
TEST_F(AskOnTheDesktop, TheSaveDialogStaysAboveTheAskPanelItBelongsTo) {
    e2e::WindowManager manager(session);
    ASSERT_TRUE(manager.wait_until_managing(10s));
    ASSERT_EQ(present_panel(), "panel, available, presented") << session.program_log();
    const auto ask = session.wait_for_viewable("ask", 10s);
    ASSERT_TRUE(ask.has_value());

    const auto dialog = request_save_dialog("ask");
    ASSERT_TRUE(dialog.has_value()) << session.program_log();

    const std::string transient = session.run_on_display("xprop -id " + dialog->id + " WM_TRANSIENT_FOR");
    const auto named = transient.find("0x");
    ASSERT_NE(named, std::string::npos) << "the dialog belongs to no window: " << transient;
    EXPECT_TRUE(same_window(transient.substr(named, transient.find_first_of(" \n", named) - named), ask->id))
        << transient << " is not " << ask->id;

    // The panel moves over the dialog's Cancel button (bottom right of the dialog, by
    // its buttons' usual place); the dialog stays on top of it all the same.
    const auto box = session.window_rect(dialog->id);
    ASSERT_TRUE(box.has_value());
    const int cancel_x = box->x + box->width - 130;
    const int cancel_y = box->y + box->height - 25;
    EXPECT_TRUE(stays_above_the_panel_moved_over(session, dialog->id, ask->id, cancel_x, cancel_y))
        << session.run_on_display("xprop -root _NET_CLIENT_LIST_STACKING");
    const auto artifacts = std::filesystem::path(PEMBLY_ARTIFACTS_DIR);
    std::filesystem::create_directories(artifacts);
    (void)session.screenshot("root", artifacts / "ask-save-dialog-above-panel.png");

    session.run_on_display("xdotool mousemove " + std::to_string(cancel_x) + " " + std::to_string(cancel_y) +
                           " click 1");
    ASSERT_TRUE(session.wait_until([&] { return std::filesystem::exists(scripts.result_path("save")); }, 10s))
        << "the click did not reach the dialog's Cancel button\n"
        << session.program_log();
    EXPECT_EQ(scripts.result("save"), R"({"ok":null})");
}

// A dialog is above every window of ours, whichever window asked for it: the report's save
// dialog belongs to the report window, yet the Ask panel, kept above all windows, lies
// under it, and a click on its Save button saves.
TEST_F(AskOnTheDesktop, TheReportsSaveDialogIsAboveTheAskPanelAndItsSaveButtonSaves) {
    e2e::WindowManager manager(session);
    ASSERT_TRUE(manager.wait_until_managing(10s));
    ASSERT_EQ(present_panel(), "panel, available, presented") << session.program_log();
    const auto ask = session.wait_for_viewable("ask", 10s);
    ASSERT_TRUE(ask.has_value());
    const std::string payload = R"({title: 'Notes', fileName: 'notes.html', html: '<p>Today</p>',)"
                                R"( sourcePath: null, accountId: null})";
    ASSERT_EQ(evaluate("report", "ask",
                       "return await window.__native.invoke('open_report_window', {payload: " + payload + "});"),
              R"({"ok":null})");
    ASSERT_TRUE(session.wait_for_log("window `report` invoked `take_report_payload`: ok", 30s))
        << session.program_log();

    const auto dialog = request_save_dialog("report");
    ASSERT_TRUE(dialog.has_value()) << session.program_log();

    // The panel moves over the dialog's Save button, the last of its buttons at the bottom right.
    const auto box = session.window_rect(dialog->id);
    ASSERT_TRUE(box.has_value());
    const int save_x = box->x + box->width - 45;
    const int save_y = box->y + box->height - 25;
    EXPECT_TRUE(stays_above_the_panel_moved_over(session, dialog->id, ask->id, save_x, save_y))
        << session.run_on_display("xprop -root _NET_CLIENT_LIST_STACKING");
    const auto artifacts = std::filesystem::path(PEMBLY_ARTIFACTS_DIR);
    std::filesystem::create_directories(artifacts);
    (void)session.screenshot("root", artifacts / "report-save-dialog-above-ask-panel.png");

    session.run_on_display("xdotool mousemove " + std::to_string(save_x) + " " + std::to_string(save_y) + " click 1");
    ASSERT_TRUE(session.wait_until([&] { return std::filesystem::exists(scripts.result_path("save")); }, 10s))
        << "the click did not reach the dialog's Save button\n"
        << session.program_log();
    // Without a download folder of its own, the user's home is where downloads go.
    const auto saved_at = session.home() / "today.txt";
    EXPECT_EQ(scripts.result("save"), R"({"ok":")" + saved_at.string() + R"("})");
    std::ifstream saved(saved_at);
    std::stringstream bytes;
    bytes << saved.rdbuf();
    EXPECT_EQ(bytes.str(), "hello");
}
#endif

}  // namespace
