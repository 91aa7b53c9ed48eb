#pragma once
// The Ask page of the real program with a local stand-in of the assistant service
// (tests/support/assistant_stub.py) as the pages' proxy, and the harness's script folder
// to look into its pages and to tell it what the main window would.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "script_folder.hpp"
#include "support/assistant_stub.hpp"
#include "x_session.hpp"

namespace e2e {

class AskPageTest : public ::testing::Test {
protected:
    static constexpr auto kStartLimit = std::chrono::seconds(40);
    static constexpr const char* kToken = "e2e-token";

    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
        if (session.run_on_display("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        before_start();
        if (HasFatalFailure() || IsSkipped()) return;
        std::filesystem::create_directories(session.home() / "stub");
        stub.emplace(session.home() / "stub", kToken, usage_route);
        ASSERT_TRUE(stub->ready()) << "the assistant stub did not start";
        session.add_environment("PEMBLY_E2E_WEB_PROXY=" + stub->proxy_url());
        session.add_environment("PEMBLY_E2E_WEB_CERTIFICATE=" + stub->certificate().string());
        session.add_environment("PEMBLY_E2E_WEB_CERTIFICATE_HOST=" + host_of(PEMBLY_SERVICE_BASE_URL));
        session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
        ASSERT_TRUE(session.start_program({}));
        // The Ask page loads when it is first wanted; the tests script it, which loads it.
        ASSERT_TRUE(session.wait_until([&] { return session.window_labelled("reminder").has_value(); }, kStartLimit))
            << session.program_log();
        scripts.request("ask-page", "ask", "return true;");
        ASSERT_TRUE(session.wait_for_log("window `ask` invoked `get_ask_window_presentation_id`", kStartLimit))
            << session.program_log();
    }

    // What a test needs in place before the program starts (its environment, say).
    virtual void before_start() {}

    // Runs `script` in `window`'s page and answers its result's JSON ("(no result)" when none came).
    std::string evaluate(const std::string& name, const std::string& window, const std::string& script,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        scripts.request(name, window, script);
        if (!session.wait_until([&] { return std::filesystem::exists(scripts.result_path(name)); }, limit)) {
            return "(no result)";
        }
        return scripts.result(name);
    }

    // Waits until `script` in the Ask page answers `expected`.
    // Whether the Ask page's script comes to answer `expected` within `limit`; when it does
    // not, the failure says what the page answered last.
    testing::AssertionResult ask_shows(const std::string& script, const std::string& expected,
                                       std::chrono::seconds limit = std::chrono::seconds(20)) {
        int round = 0;
        std::string last;
        const bool shown = session.wait_until(
            [&] {
                last = evaluate("look-" + std::to_string(round++), "ask", script, std::chrono::seconds(5));
                return last == expected;
            },
            limit);
        if (shown) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the Ask page answered " << last << " last";
    }

    // The main window tells the Ask window of a signed-in account, as it does after a sign-in.
    std::string sign_in() {
        const nlohmann::json signed_in = {{"known", true},
                                          {"accountUid", "e2e-user"},
                                          {"displayName", "Ada"},
                                          {"email", nullptr},
                                          {"idToken", kToken}};
        return evaluate("sign-in", "main",
                        "await window.__native.emitTo('ask', 'session://state', " + signed_in.dump() +
                            ");"
                            "return await window.__native.invoke('set_ask_shortcut_available', {available: true});");
    }

    // Signs in and shows the panel, ready for a message.
    void open_signed_in_panel() {
        ASSERT_EQ(sign_in(), R"({"ok":true})");
        ASSERT_TRUE(ask_shows("return !document.querySelector('.ask-form').hidden;", R"({"ok":true})"))
            << session.program_log();
        ASSERT_EQ(evaluate("present", "main", "return await window.__native.invoke('present_ask_window');"),
                  R"({"ok":1})")
            << session.program_log();
    }

    // Answers the desktop's save dialog, opened by the Ask page, with `target`.
    bool save_through_dialog(const std::filesystem::path& target) {
        if (!session.wait_until([&] { return session.window_titled("Save File").has_value(); },
                                std::chrono::seconds(20))) {
            return false;
        }
        // A dialog still settling on a busy machine may drop the keys: they are typed again
        // while it stays open.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto dialog = session.window_titled("Save File");
            if (!dialog) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // No window manager hands the dialog the focus the Ask window was given.
            session.run_on_display("xdotool windowfocus --sync " + dialog->id);
            session.run_on_display("xdotool key --delay 50 End shift+Home BackSpace");
            session.run_on_display("xdotool type --delay 20 '" + target.string() + "'");
            session.run_on_display("xdotool key --delay 100 Return");
            if (session.wait_until([&] { return !session.window_titled("Save File").has_value(); },
                                   std::chrono::seconds(10))) {
                return true;
            }
        }
        return false;
    }

    std::vector<nlohmann::json> requests_to(const std::string& method, const std::string& path) const {
        std::vector<nlohmann::json> found;
        for (const auto& request : stub->requests()) {
            if (request.value("method", "") == method && request.value("path", "") == path) found.push_back(request);
        }
        return found;
    }

    // What the stub does with the usage records the main page sends; before_start may change it.
    testing_support::UsageRoute usage_route = testing_support::UsageRoute::takes;
    XSession session;
    ScriptFolder scripts{session.home() / "e2e-scripts"};
    std::optional<testing_support::AssistantStub> stub;

private:
    static std::string host_of(const std::string& url) {
        const auto start = url.find("://") + 3;
        return url.substr(start, url.find_first_of(":/", start) - start);
    }
};

}  // namespace e2e
