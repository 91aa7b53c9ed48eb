/*
 * Exercises the loopback server that receives a provider's sign-in redirect, together with the
 * query parsing, the translated messages and the result page that go with it. A ServerRun serves
 * on its own thread, the tests talk to its port as a client would, and the CallbackOutcome comes
 * back through a future. Requests have to be sent before the outcome is taken, because taking it
 * cancels the run and uses up the future. The deadline follows a clock that moves when a test
 * moves it, while the read time-out passes in real time.
 */
#include "account/callback_server.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <future>
#include <thread>

#include "account/loopback_client.hpp"
#include "runtime/clock.hpp"

namespace {

using account::CallbackOutcome;
using account::SignInProvider;
using namespace std::chrono_literals;
using testing_support::get_request;
using testing_support::LoopbackClient;

// The state each run expects; a callback whose first state pair differs from it is answered 400
// and ends the run as failed.
constexpr const char* kState = "expected-state_0123456789abcdefghijklmnopqrstu";

// One server run on its own thread, with short waits so the tests stay quick.
struct ServerRun {
    // The listener is bound here, before the thread starts, so a client may connect as soon as the
    // constructor returns. The task captures `this` and uses token, clock and timings through it,
    // so the object has to stay where it is until the task ends.
    explicit ServerRun(SignInProvider provider, std::string language = "en") {
        auto listener = platform::LoopbackListener::bind_ephemeral();
        EXPECT_TRUE(listener.has_value());
        // Taken before the listener is moved into the task below; afterwards this object no longer
        // has it.
        port = listener->port();
        // Set before the task starts, since the task reads timings through `this`.
        timings.poll = 20ms;
        timings.read_timeout = 300ms;
        // std::launch::async forces a real thread. A deferred task would first run when somebody
        // waits for the outcome, and requests sent before that would get no answer. The lambda is
        // mutable so that it can move its listener on into the server.
        outcome = std::async(std::launch::async, [this, provider, language, l = std::move(*listener)]() mutable {
            return account::serve_sign_in_callback(provider, std::move(l), kState, token, language, clock, timings);
        });
    }
    // Cancels first and then waits, so the thread is done with clock, timings and token before
    // they are destroyed. After result() the future is no longer valid and there is nothing left
    // to wait for.
    ~ServerRun() {
        token->cancel();
        if (outcome.valid()) outcome.wait();
    }
    // Sends one request and answers the server's response.
    std::string request(const std::string& bytes) {
        // Each request uses a new connection, and read_all returns when the server closes it or
        // after five seconds.
        LoopbackClient client(port);
        EXPECT_TRUE(client.connected());
        client.send(bytes);
        return client.read_all(5s);
    }
    // Call this once per run, as get() empties the future. If the five seconds pass, the
    // expectation has already failed and the cancel then gives get() a chance to return.
    CallbackOutcome result() {
        EXPECT_EQ(outcome.wait_for(5s), std::future_status::ready);
        token->cancel();  // never hang the suite on a server that did not end
        return outcome.get();
    }
    // Moves the clock past the deadline until the server notices (it may not have
    // taken its deadline yet when the test first moves the clock).
    CallbackOutcome result_after_deadline() {
        // Waits 20 ms per round and moves the clock 180 seconds whenever the server has not ended,
        // for at most 100 rounds or about two seconds of real time. A single jump could come
        // before the server computes its deadline and would then be lost.
        for (int i = 0; i < 100 && outcome.wait_for(20ms) != std::future_status::ready; ++i) {
            clock.advance(std::chrono::seconds(180));
        }
        return result();
    }
    // Gives the server 100 ms in which to end; a run that ends later than that still counts as
    // running here.
    bool still_running() { return outcome.wait_for(100ms) == std::future_status::timeout; }

    std::uint16_t port = 0;
    runtime::ManualClock clock;
    account::CallbackServerTimings timings;
    account::OAuthPollTokenRef token = std::make_shared<account::OAuthPollToken>();
    std::future<CallbackOutcome> outcome;
};

TEST(CallbackQuery, DecodesComponentsAndTakesFirstPair) {
    // In the first case %41 gives A, %2b gives a literal plus, and the bare plus gives a space.
    // Incomplete or non-hex escapes stay as written, so in "%%41" the first percent sign is kept
    // and %41 still becomes A. %FF alone is not valid UTF-8 and turns into U+FFFD, the bytes EF BF
    // BD.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%41%2b+x", "A+ x"}, {"%4", "%4"}, {"%zz", "%zz"}, {"%E2%9C%93", "\xE2\x9C\x93"}, {"%FF", "\xEF\xBF\xBD"},
        {"a%", "a%"}, {"%%41", "%A"},
    };
    for (const auto& [raw, decoded] : cases) EXPECT_EQ(account::percent_decode_query_component(raw), decoded) << raw;

    // The empty piece between the two ampersands is dropped, which leaves state=abc, state=def,
    // flag with an empty value, and x. A pair is split at its first equals sign, so x keeps "1=2".
    const auto pairs = account::parse_callback_query("/cb?state=abc&&state=def&flag&x=1=2");
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(account::find_query_value(pairs, "state"), "abc");
    EXPECT_EQ(account::find_query_value(pairs, "flag"), "");
    EXPECT_EQ(account::find_query_value(pairs, "x"), "1=2");
    // A missing key answers the same empty string as a key without a value, so callers cannot tell
    // the two apart.
    EXPECT_EQ(account::find_query_value(pairs, "STATE"), "") << "keys are case-sensitive";
    EXPECT_TRUE(account::parse_callback_query("/cb").empty());
}

TEST(CallbackMessages, LocalizesKnownTextsAndRefusals) {
    struct Case {
        const char* language;
        const char* message;
        const char* expected;
    };
    // The region part of a language is ignored after either a dash or an underscore. In a refusal,
    // the text after the colon loses its leading spaces and is appended as it stands, and an empty
    // one leaves just the sentence. Languages without a table and unknown messages come back
    // unchanged.
    const Case cases[] = {
        {"ja-JP", "The Google sign-in callback is missing code.", "Googleでのログインに必要なcodeを受け取れませんでした。"},
        {"ko_KR", "Signed in successfully. You can close this window and return to the app.",
         "로그인에 성공했어요!\n이제 이 창을 닫고 Pembly Nook으로 돌아가셔도 돼요."},
        {"ko", "Google refused sign-in: access_denied", "Google에서 로그인 요청을 거부했어요. access_denied"},
        {"ko", "Apple refused sign-in: ", "Apple에서 로그인 요청을 거부했어요."},
        {"ja", "Facebook refused sign-in:   x y", "Facebookでのログインが拒否されました：x y"},
        {"es", "The Google sign-in callback is missing code.", "The Google sign-in callback is missing code."},
        {"fr", "Sign-in state check failed. Please try again.", "Sign-in state check failed. Please try again."},
        {"ja", "Something else", "Something else"},
    };
    for (const auto& c : cases) EXPECT_EQ(account::oauth_callback_messages(c.language, c.message), c.expected) << c.message;
}

TEST(CallbackPage, IsElevenLinesWithEscapedLocalizedMessage) {
    const auto page = account::sign_in_result_page("en", false, "a<b & c>");
    EXPECT_NE(page.find("<div class=\"msg\">a&lt;b &amp; c&gt;</div>"), std::string::npos);
    EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(page.find("color: #ef4444;"), std::string::npos);
    // The cross mark of a failed sign-in, U+2717 written as UTF-8.
    EXPECT_NE(page.find("\xE2\x9C\x97"), std::string::npos);
    // Ten line breaks with none at the end make eleven lines.
    EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 10);
    EXPECT_FALSE(page.ends_with("\n"));
    EXPECT_TRUE(page.starts_with("<!doctype html>\n"));

    const auto korean = account::sign_in_result_page("ko-KR", true,
                                                     "Signed in successfully. You can close this window and return to the app.");
    EXPECT_NE(korean.find("<html lang=\"ko\">"), std::string::npos);
    EXPECT_NE(korean.find("#22c55e"), std::string::npos);
    // A language without translations is declared as English in the page, matching the
    // untranslated text it shows.
    EXPECT_NE(account::sign_in_result_page("es", true, "x").find("lang=\"en\""), std::string::npos);
}

TEST(CallbackServer, HandsBackTheCodeAfterIgnoringOtherRequests) {
    ServerRun run(SignInProvider::Google);
    // Browsers ask for an icon by themselves; such a request gets a 404 and must not use up the
    // run.
    auto favicon = run.request(get_request("/favicon.ico"));
    EXPECT_TRUE(favicon.starts_with("HTTP/1.1 404 Not Found\r\n")) << favicon;
    EXPECT_EQ(testing_support::response_body(favicon), "Not found.");
    auto post = run.request("POST /oauth/google/callback?state=" + std::string(kState) + "&code=x HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(post.starts_with("HTTP/1.1 404")) << "only GET reaches the callback";
    // The method is compared with its case, so a lower-case "get" is refused even with the right
    // path and state.
    auto lower = run.request("get /oauth/google/callback?state=" + std::string(kState) + "&code=x HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(lower.starts_with("HTTP/1.1 404"));
    EXPECT_TRUE(run.still_running());

    // An empty error value does not count as a refusal, so this callback still yields its code.
    auto answer = run.request(get_request("/oauth/google/callback?error=&state=" + std::string(kState) + "&code=xyz"));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "));
    const auto body = testing_support::response_body(answer);
    // The announced length has to equal the body in bytes, or a browser would cut the page short
    // or wait for more.
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Connection: close\r\n\r\n"), std::string::npos);
    const auto outcome = run.result();
    EXPECT_EQ(outcome.kind, CallbackOutcome::Kind::Credential);
    EXPECT_EQ(outcome.credential, "xyz");
}

// One callback and what has to come of it. error_or_credential is the error text for a Failed case
// and the credential for a Credential case; user is compared in the latter alone, and its default
// means that no user was sent.
struct AnswerCase {
    std::string name;
    SignInProvider provider;
    std::string language;
    std::string target;
    int status;
    CallbackOutcome::Kind kind;
    std::string error_or_credential;
    std::optional<std::string> user = std::nullopt;
};

// ctest lists a case by its name, not its bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class CallbackAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(CallbackAnswers, AnswerTheBrowserAndTheFlow) {
    const auto& c = GetParam();
    // Each case gets its own server, because a callback on the provider's path ends the run
    // whether it succeeds or fails.
    ServerRun run(c.provider, c.language);
    auto response = run.request(get_request(c.target));
    EXPECT_TRUE(response.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << response.substr(0, 40);
    const auto outcome = run.result();
    EXPECT_EQ(outcome.kind, c.kind);
    if (c.kind == CallbackOutcome::Kind::Failed) {
        EXPECT_EQ(outcome.error, c.error_or_credential);
    }
    if (c.kind == CallbackOutcome::Kind::Credential) {
        EXPECT_EQ(outcome.credential, c.error_or_credential);
        EXPECT_EQ(outcome.user, c.user);
    }
}

// The state pair that passes the check, ready to be joined into a query.
const std::string kS = std::string("state=") + kState;

// The cases pin the order of the checks: the state comes first and counts by its first pair, then
// a refusal, which wins over a code sent with it, then the credential. A refusal reaches the flow
// translated, while the missing-code error stays English even for "ja". "/apple_callbackx" is
// accepted, so that path is matched as a prefix. Apple's user "%7B%7D" decodes to "{}", and an
// empty user counts as none.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallbackAnswers,
    testing::Values(
        AnswerCase{"WrongState", SignInProvider::Google, "en", "/oauth/google/callback?state=abc&code=x", 400,
                   CallbackOutcome::Kind::Failed, "Google sign-in state check failed."},
        AnswerCase{"OnlyFirstStateCounts", SignInProvider::Google, "en",
                   "/oauth/google/callback?state=abc&" + kS + "&code=x", 400, CallbackOutcome::Kind::Failed,
                   "Google sign-in state check failed."},
        AnswerCase{"FacebookWithoutQuery", SignInProvider::Facebook, "en", "/facebook_callback", 400,
                   CallbackOutcome::Kind::Failed, "Facebook sign-in state check failed."},
        AnswerCase{"RefusalBeatsCredential", SignInProvider::Google, "en",
                   "/oauth/google/callback?" + kS + "&error=access_denied&code=x", 400, CallbackOutcome::Kind::Failed,
                   "Google refused sign-in: access_denied"},
        AnswerCase{"RefusalInKorean", SignInProvider::Google, "ko",
                   "/oauth/google/callback?" + kS + "&error=access_denied", 400, CallbackOutcome::Kind::Failed,
                   "Google에서 로그인 요청을 거부했어요. access_denied"},
        AnswerCase{"AppleIgnoresDescription", SignInProvider::Apple, "en",
                   "/apple_callback?" + kS + "&error=user_cancelled_authorize&error_description=zzz", 400,
                   CallbackOutcome::Kind::Failed, "Apple refused sign-in: user_cancelled_authorize"},
        AnswerCase{"MissingCodeStaysEnglish", SignInProvider::Google, "ja", "/oauth/google/callback?" + kS, 400,
                   CallbackOutcome::Kind::Failed, "The Google sign-in callback is missing code."},
        AnswerCase{"AppleWithUser", SignInProvider::Apple, "en", "/apple_callback?" + kS + "&id_token=t&user=%7B%7D",
                   200, CallbackOutcome::Kind::Credential, "t", std::string("{}")},
        AnswerCase{"AppleEmptyUserIsAbsent", SignInProvider::Apple, "en", "/apple_callback?" + kS + "&id_token=t&user=",
                   200, CallbackOutcome::Kind::Credential, "t"},
        AnswerCase{"ApplePathPrefix", SignInProvider::Apple, "en", "/apple_callbackx?" + kS + "&id_token=t", 200,
                   CallbackOutcome::Kind::Credential, "t"},
        AnswerCase{"FacebookToken", SignInProvider::Facebook, "en", "/facebook_callback?" + kS + "&access_token=a%20b",
                   200, CallbackOutcome::Kind::Credential, "a b"}),
    [](const testing::TestParamInfo<AnswerCase>& case_info) { return case_info.param.name; });

TEST(CallbackServer, KeepsWaitingAfterSilentAndHeadlessConnections) {
    ServerRun run(SignInProvider::Google);
    {
        LoopbackClient silent(run.port);
        EXPECT_TRUE(silent.closed_by_server(3s)) << "a client that sends nothing is let go after the read time-out";
    }
    {
        LoopbackClient partial(run.port);
        partial.send("GET /oauth/google/callback?state=x");
        EXPECT_TRUE(partial.closed_by_server(3s)) << "a head that never completes brings no request";
    }
    // Neither connection produced a request, so the run goes on and can still take the real
    // callback below.
    EXPECT_TRUE(run.still_running());
    // A body announced but never sent: served with what arrived once reading times out.
    auto answer = run.request("GET /oauth/google/callback?" + kS + "&code=c HTTP/1.1\r\nContent-Length: 10\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200"));
    EXPECT_EQ(run.result().credential, "c");
}

TEST(CallbackServer, ContentLengthThatWouldOverflowStillServes) {
    ServerRun run(SignInProvider::Google);
    // The number is 2^64 - 1, so adding the length of the head to it would wrap a 64-bit size. The
    // request must still be served from the bytes that arrived.
    auto answer = run.request("GET /oauth/google/callback?" + kS +
                              "&code=c HTTP/1.1\r\ncontent-length: +18446744073709551615\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200"));
    EXPECT_EQ(run.result().credential, "c");
}

TEST(CallbackServer, OversizedAndHeadlessRequestsEndTheRun) {
    {
        ServerRun run(SignInProvider::Google);
        LoopbackClient client(run.port);
        // One byte over the cap of 131072 (128 KiB). Too much data ends the whole run with an
        // error instead of just dropping the connection.
        client.send(std::string(131073, 'a'));
        const auto outcome = run.result();
        EXPECT_EQ(outcome.error, "The sign-in callback is too large.");
    }
    {
        ServerRun run(SignInProvider::Google);
        LoopbackClient client(run.port);
        client.send(std::string(131072, 'a'));
        EXPECT_TRUE(client.closed_by_server(3s)) << "exactly the cap is allowed and brings no request";
        EXPECT_TRUE(run.still_running());
    }
    {
        ServerRun run(SignInProvider::Apple);
        LoopbackClient client(run.port);
        // The head ends at the first blank line, which here comes at once and leaves no request
        // line. The GET that follows in the same bytes is not taken as the request.
        client.send("\r\n\r\nGET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(run.result().error, "The sign-in callback is missing a request line.");
    }
}

TEST(CallbackServer, EndsAtTheDeadlineAndOnCancel) {
    {
        ServerRun run(SignInProvider::Facebook);
        EXPECT_EQ(run.result_after_deadline().error, "Facebook sign-in timed out. Please try again.");
        // The port was copied at the start, so it can still be tried after the listener is gone.
        LoopbackClient late(run.port);
        EXPECT_FALSE(late.connected()) << "the port is closed once the run ended";
    }
    {
        ServerRun run(SignInProvider::Google);
        // Cancelling before any client has connected must end the wait too, with its own kind and
        // not as a failure.
        run.token->cancel();
        EXPECT_EQ(run.result().kind, CallbackOutcome::Kind::Cancelled);
    }
}

// A client that trickles one byte at a time never completes its head; neither the
// deadline nor a cancel may wait for it.
TEST(CallbackServer, TricklingClientDoesNotHoldOffDeadlineOrCancel) {
    // Runs once for the deadline and once for the cancel, each against a new server.
    for (bool cancel : {false, true}) {
        ServerRun run(SignInProvider::Google);
        LoopbackClient client(run.port);
        std::atomic<bool> stop{false};
        // A byte every 10 ms comes well within the 300 ms read time-out, so the client is never
        // silent long enough to be dropped for that.
        std::thread trickle([&] {
            while (!stop && client.send("a")) std::this_thread::sleep_for(10ms);
        });
        // Time for the server to accept the client and be in the middle of reading its head.
        std::this_thread::sleep_for(100ms);
        if (cancel) run.token->cancel();
        const auto outcome = cancel ? run.result() : run.result_after_deadline();
        // Set before the join, since the sending loop ends on this flag or on a failed send. The
        // thread uses client and stop by reference and must be joined before they go out of scope.
        stop = true;
        trickle.join();
        if (cancel) {
            EXPECT_EQ(outcome.kind, CallbackOutcome::Kind::Cancelled);
        } else {
            EXPECT_EQ(outcome.error, "Google sign-in timed out. Please try again.");
        }
    }
}

}  // namespace
