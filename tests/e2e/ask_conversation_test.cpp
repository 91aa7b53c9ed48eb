// A conversation in the Ask window of the real program, signed in against a local
// stand-in of the assistant service: the message typed in the bar opens the panel, the
// answer streams in, the location goes out coarse after the user said yes, a file is
// saved through the desktop's dialog, a link reaches the desktop's browser, a report
// opens in the report window, and the conversation is still there after a close.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ask_page.hpp"
#include "support/child_process.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A browser of the desktop's own choosing for web addresses: it writes down what it was given.
void install_recording_browser(const fs::path& home, const fs::path& record) {
    const fs::path applications = home / ".local" / "share" / "applications";
    fs::create_directories(applications);
    fs::create_directories(home / ".config");
    const fs::path program = home / "record-url.sh";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    std::ofstream(applications / "pembly-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << program.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(home / ".config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=pembly-test-browser.desktop\n"
        << "x-scheme-handler/https=pembly-test-browser.desktop\n";
}

class AskConversation : public e2e::AskPageTest {
protected:
    void before_start() override {
        if (!fs::exists("/usr/bin/dbus-daemon") || std::system("/usr/bin/python3 -c 'import gi' 2>/dev/null") != 0) {
            GTEST_SKIP() << "needs dbus-daemon and python3-gi for the location";
        }
        // The location comes from a stand-in GeoClue on a bus of the test's own.
        bus.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                    session.home() / "bus-address");
        const std::string address = testing_support::wait_for_line(session.home() / "bus-address");
        ASSERT_FALSE(address.empty());
        const fs::path geoclue_ready = session.home() / "geoclue-ready";
        geoclue.emplace(std::vector<std::string>{"/usr/bin/python3",
                                                 (fs::path(PEMBLY_TEST_SOURCE_DIR) / "support" / "fake_geoclue.py").string(),
                                                 address, "fix", geoclue_ready.string()});
        ASSERT_EQ(testing_support::wait_for_line(geoclue_ready), "ready");
        install_recording_browser(session.home(), opened_file());
        session.add_environment("DBUS_SYSTEM_BUS_ADDRESS=" + address);
    }

    fs::path opened_file() const { return session.home() / "opened-urls.txt"; }

    std::optional<testing_support::ChildProcess> bus;
    std::optional<testing_support::ChildProcess> geoclue;
};

#ifdef PEMBLY_E2E_HOOKS_BUILT
TEST_F(AskConversation, AConversationFromTheBarToAReportAndBack) {
    // Signed out (the main window knows no account), the panel says so and offers nothing to send.
    ASSERT_TRUE(ask_shows("return document.querySelector('.ask-form').hidden"
                          " && document.querySelector('.ask-notice').textContent;",
                          R"({"ok":"Sign in from the main window to talk to your assistant."})"))
        << session.program_log();

    // The main window tells the Ask window of a signed-in account, as after a sign-in.
    ASSERT_EQ(sign_in(), R"({"ok":true})");
    ASSERT_TRUE(ask_shows("return !document.querySelector('.ask-form').hidden;", R"({"ok":true})"))
        << session.program_log();
    const auto loads = requests_to("GET", "/api/assistant/conversation");
    ASSERT_FALSE(loads.empty());
    EXPECT_EQ(loads.front()["authorization"], std::string("Bearer ") + kToken);

    ASSERT_EQ(evaluate("present", "main", "return await window.__native.invoke('present_ask_window');"), R"({"ok":1})")
        << session.program_log();
    auto ask = session.window_labelled("ask");
    ASSERT_TRUE(ask.has_value());
    ASSERT_TRUE(ask_shows("return document.querySelector('.ask-shell').classList.contains('ask-bar')"
                          " && document.activeElement === document.querySelector('.ask-composer');",
                          R"({"ok":true})"));

    const fs::path artifacts(PEMBLY_ARTIFACTS_DIR);
    fs::create_directories(artifacts);
    (void)session.screenshot(ask->id, artifacts / "ask-bar.png");

    // The user types in the bar and presses Enter.
    session.run_on_display("xdotool windowfocus --sync " + ask->id);
    session.run_on_display("xdotool type --delay 30 'What is the weather like?'");
    session.run_on_display("xdotool key Return");
    ASSERT_TRUE(session.wait_until([&] { return !requests_to("POST", "/api/assistant/turns").empty(); }, 20s))
        << session.program_log();
    const Json turn = Json::parse(requests_to("POST", "/api/assistant/turns").front()["body"].get<std::string>());
    EXPECT_EQ(turn["text"], "What is the weather like?");
    EXPECT_TRUE(turn["timeZone"].is_string());
    EXPECT_TRUE(session.log_has("window `ask` invoked `mark_ask_message_sent`")) << session.program_log();
    // The first message opened the panel, and the answer streamed in before it was done.
    EXPECT_TRUE(ask_shows("return document.querySelector('.ask-shell').classList.contains('ask-panel');",
                          R"({"ok":true})"));
    ASSERT_TRUE(ask_shows("return [...document.querySelectorAll('.ask-assistant .ask-text')].pop()?.textContent;",
                          R"({"ok":"Here is what I found for you."})"));

    // The assistant asks for the location; the user says yes and the service gets it coarse.
    ASSERT_TRUE(ask_shows("return !!document.querySelector('.ask-location-share');", R"({"ok":true})"));
    evaluate("share", "ask", "document.querySelector('.ask-location-share').click(); return true;");
    ASSERT_TRUE(session.wait_until([&] { return !requests_to("POST", "/api/assistant/turns/turn-1/location").empty(); },
                                   20s))
        << session.program_log();
    const Json location =
        Json::parse(requests_to("POST", "/api/assistant/turns/turn-1/location").front()["body"].get<std::string>());
    EXPECT_EQ(location["status"], "available");
    EXPECT_DOUBLE_EQ(location["latitude"].get<double>(), 51.51);
    EXPECT_DOUBLE_EQ(location["longitude"].get<double>(), -0.13);
    EXPECT_DOUBLE_EQ(location["accuracyMeters"].get<double>(), 1500);
    EXPECT_TRUE(location["timeZone"].is_string());
    ASSERT_TRUE(ask_shows("return [...document.querySelectorAll('.ask-assistant .ask-text')].pop()?.textContent;",
                          R"({"ok":"Here is what I found for you. Thanks for sharing where you are."})"));

    (void)session.screenshot(ask->id, artifacts / "ask-conversation.png");

    // The file of the answer goes where the user points the save dialog.
    const fs::path target = session.home() / "saved-notes.txt";
    evaluate("download", "ask", "document.querySelector('.ask-download').click(); return true;");
    ASSERT_TRUE(save_through_dialog(target)) << session.program_log();
    ASSERT_TRUE(session.wait_until([&] { return fs::exists(target); }, 20s)) << session.program_log();
    EXPECT_TRUE(session.wait_until([&] { return read_file(target) == "notes from your assistant\n"; }, 5s));
    EXPECT_TRUE(ask_shows("return document.querySelector('.ask-note').textContent;",
                          Json{{"ok", "Saved to " + target.string()}}.dump()));

    // The link goes to the desktop's browser.
    evaluate("link", "ask", "document.querySelector('.ask-link').click(); return true;");
    EXPECT_TRUE(session.wait_until([&] { return read_file(opened_file()) == "https://example.org/weather\n"; }, 20s))
        << read_file(opened_file()) << session.program_log();

    // The report opens in the report window, inside its sandboxed frame.
    evaluate("report", "ask", "document.querySelector('.ask-report').click(); return true;");
    ASSERT_TRUE(session.wait_for_log("window `report` invoked `take_report_payload`: ok", 30s))
        << session.program_log();
    std::string frame;
    EXPECT_TRUE(session.wait_until(
        [&] {
            frame = evaluate("frame", "report",
                             "const frame = document.querySelector('iframe');"
                             "return frame && [frame.getAttribute('sandbox'),"
                             " frame.getAttribute('srcdoc').includes('You took 12 breaks this week.')];",
                             5s);
            return frame == R"({"ok":["allow-scripts",true]})";
        },
        20s))
        << frame;

    // Closed and shown again, the panel still holds the conversation.
    evaluate("close", "ask", "document.querySelector('.ask-close').click(); return true;");
    ASSERT_TRUE(session.wait_for_log("window `ask` invoked `complete_ask_close`: ok", 20s)) << session.program_log();
    EXPECT_EQ(evaluate("visible", "main", "return await window.__native.invoke('is_ask_window_visible');"),
              R"({"ok":false})");
    ASSERT_EQ(evaluate("again", "main", "return await window.__native.invoke('present_ask_window');"), R"({"ok":2})");
    EXPECT_TRUE(ask_shows("return [...document.querySelectorAll('.ask-message .ask-text')].map((p) => p.textContent);",
                          R"({"ok":["What is the weather like?","Here is what I found for you. Thanks for sharing where you are."]})"));
    (void)session.screenshot(ask->id, artifacts / "ask-conversation-reopened.png");
}

TEST_F(AskConversation, StopEndsAnAnswerTheServiceHoldsOpenAndThePanelTakesTheNextMessage) {
    ASSERT_EQ(sign_in(), R"({"ok":true})");
    ASSERT_TRUE(ask_shows("return !document.querySelector('.ask-form').hidden;", R"({"ok":true})"))
        << session.program_log();
    ASSERT_EQ(evaluate("present", "main", "return await window.__native.invoke('present_ask_window');"), R"({"ok":1})")
        << session.program_log();
    const std::string send_message =
        "const composer = document.querySelector('.ask-composer');"
        "composer.value = 'Hold on';"
        "document.querySelector('.ask-send').click(); return true;";
    evaluate("send", "ask", send_message);
    // The stand-in keeps the answer open while it waits for the location.
    ASSERT_TRUE(
        ask_shows("return !!document.querySelector('.ask-location-share')"
                  " && !document.querySelector('.ask-stop').hidden"
                  " && document.querySelector('.ask-send').hidden;",
                  R"({"ok":true})"))
        << session.program_log();

    evaluate("stop", "ask", "document.querySelector('.ask-stop').click(); return true;");
    ASSERT_TRUE(
        ask_shows("const failed = [...document.querySelectorAll('.ask-answer-failed')].pop();"
                  "return [[...document.querySelectorAll('.ask-assistant .ask-text')].pop()?.textContent,"
                  " failed?.textContent, document.querySelector('.ask-stop').hidden,"
                  " document.querySelector('.ask-send').hidden];",
                  R"({"ok":["Here is what I found for you.","You stopped this answer.",true,false]})"))
        << session.program_log();
    const fs::path artifacts(PEMBLY_ARTIFACTS_DIR);
    fs::create_directories(artifacts);
    if (auto ask = session.window_labelled("ask")) (void)session.screenshot(ask->id, artifacts / "ask-stopped.png");

    evaluate("send-again", "ask", send_message);
    EXPECT_TRUE(session.wait_until([&] { return requests_to("POST", "/api/assistant/turns").size() == 2; }, 20s))
        << session.program_log();
}
#endif

}  // namespace
