// The first-run welcome of the real program's main window, gone through as a person
// would: page by page with the pointer, until the program records that it was seen.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "script_folder.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Where a control is (scrolled into view first); the clicks are the pointer's.
std::string where_is(const std::string& action) {
    // The action is pasted unescaped into a JavaScript string and an attribute selector, so it
    // must hold no quotes or backslashes. The box is measured after the scroll, because
    // getBoundingClientRect is relative to the viewport and scrolling changes it.
    return "const control = document.querySelector('[data-action=\"" + action + "\"]');\n"
           "if (!control) throw new Error('no control " + action + "');\n"
           "control.scrollIntoView({ block: 'center' });\n"
           "const box = control.getBoundingClientRect();\n"
           "return { x: box.left, y: box.top, width: box.width, height: box.height };";
}

// Gives the name of the step on show, or null when the page holds no welcome section; the test
// takes null as the sign that the welcome has closed.
const char* const kWelcomeStep = R"JS(
return document.querySelector('[data-section="welcome"]')?.getAttribute('data-step') ?? null;
)JS";

// Must be built before start_program: the constructor adds the variable that names the script
// folder, and a process gets its environment when it starts.
class WelcomeWindow {
public:
    explicit WelcomeWindow(e2e::XSession& session) : session_(session), scripts_(session.home() / "e2e-scripts") {
        session_.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts_.path().string());
    }
    // Leaves the script under a fresh name (w1, w2, ...) and polls for its result file, so an
    // earlier answer can't be mistaken for this one. Null comes back after 20 s without a result,
    // for an answer without "ok", and when the script itself returned null.
    Json ask(const std::string& script) {
        const std::string name = "w" + std::to_string(++asked_);
        scripts_.request(name, "main", script);
        if (!session_.wait_until([&] { return std::filesystem::exists(scripts_.result_path(name)); }, 20s)) return {};
        // With exceptions off, malformed text parses to a discarded value; contains() is false for
        // it, so it ends as null.
        const Json answer = Json::parse(scripts_.result(name), nullptr, false);
        return answer.contains("ok") ? answer["ok"] : Json();
    }
    bool click(const std::string& action) {
        const Json box = ask(where_is(action));
        if (!box.is_object()) return false;
        const auto main = session_.window_labelled("main");
        if (!main) return false;
        // The middle of the control, relative to the window as `mousemove --window` expects: a
        // left edge of 100 and a width of 80 give 140.
        const int x = static_cast<int>(box["x"].get<double>() + box["width"].get<double>() / 2);
        const int y = static_cast<int>(box["y"].get<double>() + box["height"].get<double>() / 2);
        const std::string command = "DISPLAY=" + session_.display() + " xdotool mousemove --window " + main->id + " " +
                                    std::to_string(x) + " " + std::to_string(y) + " click 1";
        // True means only that xdotool sent the click, not that the page reacted, so callers wait
        // for the effect.
        return std::system(command.c_str()) == 0;
    }

private:
    e2e::XSession& session_;
    e2e::ScriptFolder scripts_;
    int asked_ = 0;
};

TEST(MainWindowWelcome, AFirstRunIsWelcomedOnceAndTheEndIsRemembered) {
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
#ifndef PEMBLY_E2E_HOOKS_BUILT
    GTEST_SKIP() << "needs a test build (PEMBLY_E2E_HOOKS)";
#endif
    if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    WelcomeWindow window(session);
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 40s)) << session.program_log();
    const auto artifacts = std::filesystem::path(PEMBLY_ARTIFACTS_DIR);
    const auto main = session.window_labelled("main");
    ASSERT_TRUE(main.has_value());

    ASSERT_EQ(window.ask(kWelcomeStep), "welcome");
    std::this_thread::sleep_for(500ms);
    (void)session.screenshot(main->id, artifacts / "main-window-welcome.png");
    // The first two pages use the same action name, so the wait for "pet" below has to come before
    // the next click; otherwise that click could land on the first page again.
    ASSERT_TRUE(window.click("welcome-next"));
    EXPECT_TRUE(session.wait_until([&] { return window.ask(kWelcomeStep) == "pet"; }, 10s));
    ASSERT_TRUE(window.click("welcome-next"));
    EXPECT_TRUE(session.wait_until([&] { return window.ask(kWelcomeStep) == "account"; }, 10s));
    ASSERT_TRUE(window.click("welcome-done"));
    EXPECT_TRUE(session.wait_for_log("window `main` invoked `complete_onboarding`: ok", 10s)) << session.program_log();
    EXPECT_TRUE(session.wait_until([&] { return window.ask(kWelcomeStep).is_null(); }, 10s));

    const auto settings_file = session.home() / ".local/share/com.pemblynook.zorvy/settings.json";
    bool remembered = false;
    EXPECT_TRUE(session.wait_until(
        [&] {
            // The file may be absent or half written when polled. Either way the parse gives a
            // discarded value, which is no object, and the polling goes on.
            std::ifstream in(settings_file);
            const Json settings = Json::parse(in, nullptr, false);
            remembered = settings.is_object() && settings["onboardingEligible"] == false;
            return remembered;
        },
        10s));
    std::this_thread::sleep_for(500ms);
    (void)session.screenshot(main->id, artifacts / "main-window-after-welcome.png");
}

}  // namespace
