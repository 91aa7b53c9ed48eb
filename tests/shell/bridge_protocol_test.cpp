/*
 * Checks the messages a page sends to the program and the answers it gets back. The first tests
 * send JSON text through a running app with a fake desktop, which records what is delivered to
 * each window. The later ones drive a BridgeEndpoint directly with hand-made callbacks, to control
 * the origin flag and the moment a document is replaced. The last test looks only at the script
 * body and arguments built for a delivery.
 */
#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/command_call.hpp"
#include "support/log_capture.hpp"
#include "support/running_app.hpp"

namespace {

using Kind = shell::BridgeAnswer::Kind;
using testing_support::one_window;
using testing_support::RunningApp;

// A program whose one command, "echo", answers the payload it was given.
shell::AppBuilder echoing() {
    shell::AppBuilder builder;
    builder.invoke_handler([](shell::CommandCall call) {
        // Returning false says the command is not this handler's, which the page sees as "Command
        // nothing not found".
        if (call.name != "echo") return false;
        // std::get throws if the payload is not held as JSON, so this handler suits only calls
        // that carry JSON.
        call.reply.send(shell::Reply{true, std::get<base::Json>(call.payload).dump()});
        return true;
    });
    return builder;
}

TEST(BridgeProtocol, MessagesThatAreNotWellFormedAreRefusedAndLogged) {
    RunningApp running(echoing(), one_window("main"));
    testing_support::LogCapture log;
    // Between them the texts cover input that is not JSON, JSON that is not an object, a missing
    // or wrongly typed field, and an unknown kind. All must end in the same answer.
    for (const std::string text : {"", "not json", "[]", "{\"kind\":1}", "{\"cmd\":\"echo\"}",
                                   "{\"kind\":\"invoke\"}", "{\"kind\":\"invoke\",\"cmd\":3}",
                                   "{\"kind\":\"listen\"}", "{\"kind\":\"unlisten\",\"event\":null}",
                                   "{\"kind\":\"emit\",\"event\":\"e\",\"target\":5}", "{\"kind\":\"call\",\"cmd\":\"echo\"}"}) {
        auto answer = running.message("main", text);
        EXPECT_EQ(answer.kind, Kind::Error) << text;
        EXPECT_EQ(answer.text, "malformed message") << text;
    }
    EXPECT_TRUE(log.contains("[shell] ignored a page message of window `main`: malformed message"));
    EXPECT_TRUE(running.desktop().deliveries().empty()) << "a refused emission goes nowhere";

    // The message itself is well formed, so the error can only come from the window label.
    auto nowhere = running.message("gone", "{\"kind\":\"invoke\",\"cmd\":\"echo\"}");
    EXPECT_EQ(nowhere.kind, Kind::Error);
    EXPECT_EQ(nowhere.text, "no page is loaded in the window `gone`");
}

TEST(BridgeProtocol, CallsAreAnsweredWithTheCommandsOutcome) {
    RunningApp running(echoing(), one_window("main"));
    auto with_payload = running.message("main", R"({"kind":"invoke","cmd":"echo","payload":{"n":[1,"two"]}})");
    EXPECT_EQ(with_payload.kind, Kind::Text);
    EXPECT_EQ(with_payload.text, R"({"ok":{"n":[1,"two"]}})");
    EXPECT_EQ(running.message("main", R"({"kind":"invoke","cmd":"echo"})").text, R"({"ok":{}})")
        << "a call without a payload passes an empty one";
    auto unknown = running.message("main", R"({"kind":"invoke","cmd":"nothing","payload":{}})");
    EXPECT_EQ(unknown.kind, Kind::Text) << "a failed command is an answer, not a refused message";
    EXPECT_EQ(unknown.text, R"({"err":"Command nothing not found"})");
}

TEST(BridgeProtocol, EmissionsReachEveryWindowOrTheTargetOnly) {
    RunningApp running(echoing(), one_window("main"));
    shell::WindowDescription pet;
    pet.label = "pet";
    ASSERT_TRUE(running.app().create_window(pet).has_value());

    // Without a target the event goes to both windows; with one it goes to "pet" alone.
    EXPECT_EQ(running.message("main", R"({"kind":"emit","event":"a://all","payload":{"x":1}})").kind, Kind::Null);
    EXPECT_EQ(running.message("main", R"({"kind":"emit","event":"a://one","target":"pet"})").kind, Kind::Null);
    EXPECT_EQ(running.message("main", R"({"kind":"listen","event":"a://all"})").kind, Kind::Null);
    EXPECT_EQ(running.message("main", R"({"kind":"unlisten","event":"a://all"})").kind, Kind::Null);
    // The recorded deliveries are read only once the main loop has nothing left to do, or some
    // could still be missing.
    running.desktop().wait_main_idle();

    std::vector<std::string> seen;
    for (const auto& d : running.desktop().deliveries()) seen.push_back(d.window + " " + d.event + " " + d.payload_json);
    // No window listened when the events were emitted, yet they are all recorded: this list shows
    // what was handed to the windows, not what a page's listeners received. The emission without a
    // payload arrives as null.
    EXPECT_EQ(seen, (std::vector<std::string>{"main a://all {\"x\":1}", "pet a://all {\"x\":1}", "pet a://one null"}));
}

TEST(BridgeProtocol, APageOfAnotherOriginIsRefusedWhateverItSends) {
    // Both callbacks raise the same counter, so zero at the end proves that neither a call nor an
    // emission got through.
    int calls = 0;
    shell::BackendCallbacks callbacks;
    callbacks.on_invoke = [&](const std::string&, std::string, base::Json, shell::Responder) { ++calls; };
    callbacks.on_page_emit = [&](const std::string&, const std::string&, std::optional<std::string>, base::Json) {
        ++calls;
    };
    shell::BridgeEndpoint endpoint("main");
    std::vector<shell::BridgeAnswer> answers;
    for (const char* text : {R"({"kind":"invoke","cmd":"echo"})", R"({"kind":"emit","event":"e"})",
                             R"({"kind":"listen","event":"e"})"}) {
        // The false argument marks the sender as a page of another origin; the messages are
        // otherwise well formed.
        endpoint.handle(text, false, callbacks, [&](shell::BridgeAnswer answer) { answers.push_back(answer); });
    }
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.kind, Kind::Error);
        EXPECT_EQ(answer.text, "the page is not of the program's origin");
    }
    EXPECT_EQ(calls, 0);
    // The refused listen request must not leave a registration behind either.
    EXPECT_FALSE(endpoint.listens_to("e"));
}

TEST(BridgeProtocol, OnlyEventsTheCurrentDocumentListensToCrossOver) {
    shell::BackendCallbacks callbacks;
    shell::BridgeEndpoint endpoint("main");
    auto send = [&](const char* text) {
        // Starts as an error, so a message that is never answered fails the Null checks. The
        // answer has to come before handle() returns, because got is a local that is read right
        // after.
        shell::BridgeAnswer got{Kind::Error, "unanswered"};
        endpoint.handle(text, true, callbacks, [&](shell::BridgeAnswer answer) { got = answer; });
        return got.kind;
    };
    EXPECT_EQ(send(R"({"kind":"listen","event":"a"})"), Kind::Null);
    EXPECT_EQ(send(R"({"kind":"listen","event":"b"})"), Kind::Null);
    EXPECT_EQ(send(R"({"kind":"unlisten","event":"b"})"), Kind::Null);
    EXPECT_TRUE(endpoint.listens_to("a"));
    EXPECT_FALSE(endpoint.listens_to("b"));
    // Event "a" is still registered here, so the check below can pass only if the replacement
    // clears it.
    endpoint.page_replaced();
    EXPECT_FALSE(endpoint.listens_to("a")) << "a new document has no listeners yet";

    // Without a program to take it, a call is still answered.
    shell::Reply reply{true, ""};
    endpoint.invoke("echo", base::Json::object(), callbacks, [&](shell::Reply r) { reply = r; });
    EXPECT_FALSE(reply.success);
    // The reply carries JSON text, which is why the message has quotes of its own.
    EXPECT_EQ(reply.json, "\"the program is not ready\"");
}

// What a page is sent never becomes script text: every event, and every channel message,
// runs one function of fixed text with the name and the payload as its arguments.
TEST(BridgeProtocol, DeliveriesRunOneFixedFunctionWithTheirDataAsArguments) {
    // Pasted into a script, this name would close the string literal and run alert. It must come
    // back unchanged as the target and leave no trace in the body.
    const auto first = shell::event_delivery("a\");alert(1);//", R"({"x":1})");
    const auto second = shell::event_delivery("ask://delta", R"({"text":"hello"})");
    EXPECT_EQ(first.body, second.body);
    EXPECT_EQ(first.target, "a\");alert(1);//");
    EXPECT_EQ(first.json, R"({"x":1})");
    EXPECT_EQ(first.body.find("alert"), std::string_view::npos);

    const auto seventh = shell::channel_delivery(7, "[1]");
    EXPECT_EQ(seventh.body, shell::channel_delivery(8, R"({"y":2})").body);
    // The channel number travels as decimal text, in the same field that holds an event's name.
    EXPECT_EQ(seventh.target, "7");
    EXPECT_EQ(seventh.json, "[1]");
}

}  // namespace
