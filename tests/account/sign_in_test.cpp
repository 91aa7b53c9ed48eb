/*
 * Runs the Google, Apple and Facebook sign-ins from start to answer, and tests the tokens, URLs,
 * checks and registry they are built from. Flow supplies the environment, and FakeBrowser takes
 * the opened URL and, if told to, sends the provider's redirect to the loopback port named in it.
 * GoogleFlow adds a local HTTPS server for the token exchange. A finished sign-in answers JSON, a
 * cancelled or replaced one answers JSON null as a success, and anything else is an error.
 */
#include "account/sign_in.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "account/loopback_client.hpp"
#include "base/base64.hpp"
#include "base/sha256.hpp"
#include "platform/crypto.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "support/https_server.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::get_request;
using testing_support::LoopbackClient;

// The value of `key` in the query of `url`, decoded.
std::string query_value(const std::string& url, const std::string& key) {
    // The callback parser takes what follows the question mark, so it can be given a whole URL. A
    // missing key gives an empty string.
    return account::find_query_value(account::parse_callback_query(url), key);
}

// The loopback port a sign-in URL sends the browser back to.
std::uint16_t port_of(const std::string& url) {
    if (auto port = query_value(url, "loopback_port"); !port.empty()) return static_cast<std::uint16_t>(std::stoi(port));
    std::smatch match;
    const auto redirect = query_value(url, "redirect_uri");
    if (std::regex_search(redirect, match, std::regex(R"(127\.0\.0\.1:(\d+))"))) {
        return static_cast<std::uint16_t>(std::stoi(match[1]));
    }
    // Neither form was found, so there is no port to visit.
    return 0;
}

// The browser: remembers what it was asked to open and, when told to, follows the
// provider's redirect back to the loopback port with the query the test gives.
class FakeBrowser {
public:
    // `answer` builds the callback target from the opened URL; empty means "user never returns".
    using Answer = std::function<std::string(const std::string& url)>;
    explicit FakeBrowser(Answer answer = {}) : answer_(std::move(answer)) {}
    ~FakeBrowser() {
        // The visits use the mutex and pages_, so they have to end before the members are
        // destroyed.
        for (auto& visit : visits_) visit.join();
    }
    // The returned function keeps a pointer to this browser, so the browser has to outlive every
    // sign-in that was given it.
    account::BrowserOpener opener() {
        return [this](const std::string& url) -> base::Status {
            {
                // Held in a scope of its own, because the same mutex is locked again further down
                // and would otherwise deadlock.
                std::lock_guard guard(mutex_);
                // Recorded before the failure check, so a test can read the address even when
                // opening it fails.
                opened_.push_back(url);
            }
            if (fail_) return base::fail("no browser here");
            // The browser opened but nobody comes back, so the sign-in is left waiting.
            if (!answer_) return base::ok();
            const auto target = answer_(url);
            const auto port = port_of(url);
            std::lock_guard guard(mutex_);
            // The visit has its own thread, so the opener can return to the sign-in without
            // waiting for the result page.
            visits_.emplace_back([this, target, port] {
                LoopbackClient client(port);
                client.send(get_request(target));
                auto page = client.read_all(5s);
                // Locked after the page was read, so the mutex is not held for the up to five
                // seconds that reading may take.
                std::lock_guard inner(mutex_);
                pages_.push_back(page);
            });
            return base::ok();
        };
    }
    // Hands out a copy made under the lock, as the sign-in may be adding to the list on another
    // thread.
    std::vector<std::string> opened() {
        std::lock_guard guard(mutex_);
        return opened_;
    }
    // Call this before the sign-in starts, because the opener reads the flag without taking the
    // lock.
    void fail_to_open() { fail_ = true; }

private:
    Answer answer_;
    bool fail_ = false;
    std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<std::string> pages_;
    std::vector<std::thread> visits_;
};

// The environment points at the registry and clock beside it, so a Flow must not be copied or
// moved while in use. The clock is the system's, which makes the run limit below real time.
struct Flow {
    Flow() {
        environment.registry = &registry;
        environment.clock = &clock;
        environment.timings.poll = 20ms;
        environment.timings.read_timeout = 300ms;
        // A browser visit that goes wrong fails the test in seconds instead of hanging it.
        environment.timings.run_limit = 15s;
        // This address is never fetched: FakeBrowser only reads the query of the URL it is given.
        environment.endpoints.google_authorization = "https://accounts.example.test/o/oauth2/v2/auth";
    }
    account::OAuthPollRegistry registry;
    runtime::SystemClock clock;
    account::SignInEnvironment environment;
};

// A SHA-256 digest has 256 bits, and at six bits a character that takes 43 characters once the
// padding is dropped.
bool url_safe_43(const std::string& text) {
    return std::regex_match(text, std::regex("[A-Za-z0-9_-]{43}"));
}

TEST(SignInPieces, TokensAndPkceAreUrlSafeAndFresh) {
    auto a = account::random_url_safe_token();
    auto b = account::random_url_safe_token();
    // Both results have to hold a value before they are dereferenced below.
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(url_safe_43(*a));
    EXPECT_NE(*a, *b);
    auto pair = account::pkce_pair();
    ASSERT_TRUE(pair);
    EXPECT_TRUE(url_safe_43(pair->verifier));
    EXPECT_TRUE(url_safe_43(pair->challenge));
    // S256 against an independent digest: base64url without padding of SHA-256 of the verifier.
    auto expected = base::base64_encode(base::sha256(pair->verifier));
    while (expected.ends_with('=')) expected.pop_back();
    // Plus and slash are the two characters in which base64url differs from plain base64.
    std::replace(expected.begin(), expected.end(), '+', '-');
    std::replace(expected.begin(), expected.end(), '/', '_');
    EXPECT_EQ(pair->challenge, expected);
}

TEST(SignInPieces, ConfigCheckNamesTheBlankValues) {
    // Spaces are ignored only to decide whether a value is blank; the Google test further down
    // shows that " client " is sent with its spaces.
    EXPECT_TRUE(account::check_google_oauth_config({" id ", "secret"}));
    EXPECT_EQ(account::check_google_oauth_config({"id", "   "}).error(),
              "Google OAuth is not configured. Missing VITE_GOOGLE_OAUTH_CLIENT_SECRET");
    // When both are blank they are named in a fixed order, the id before the secret.
    EXPECT_EQ(account::check_google_oauth_config({"", "\t"}).error(),
              "Google OAuth is not configured. Missing VITE_GOOGLE_OAUTH_CLIENT_ID, VITE_GOOGLE_OAUTH_CLIENT_SECRET");
}

TEST(SignInPieces, UrlsCarryTheirPairsInOrder) {
    // The whole string is compared, so the order of the pairs counts as well. Spaces become plus
    // signs, the colon and slashes of the redirect become %3A and %2F, and the leading space of
    // the id is kept.
    EXPECT_EQ(account::google_authorize_url("https://g.test/o/oauth2/v2/auth", " my id", "http://127.0.0.1:5/cb", "S", "C"),
              "https://g.test/o/oauth2/v2/auth?client_id=+my+id&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb"
              "&response_type=code&scope=openid+email+profile&code_challenge=C&code_challenge_method=S256&state=S"
              "&prompt=select_account");
    // Both slashes at the end of the base are dropped before the path is added, and the tilde is
    // escaped as %7E.
    EXPECT_EQ(account::facebook_start_url("https://svc.test//", 4000, "s~", "ko"),
              "https://svc.test/api/auth/facebook/start?loopback_port=4000&state=s%7E&language=ko");
    EXPECT_EQ(account::apple_start_url("https://svc.test", 1, "s", "ab", "en"),
              "https://svc.test/api/auth/apple/start?loopback_port=1&state=s&hashed_nonce=ab&language=en");
}

TEST(SignInPieces, OAuthErrorSummaries) {
    EXPECT_EQ(account::summarize_oauth_error(R"({"error":"invalid_grant","error_description":"Bad Request"})"),
              "invalid_grant: Bad Request");
    EXPECT_EQ(account::summarize_oauth_error(R"({"error_description":"x"})"), "x");
    // An error field that is present but empty gives an empty summary; the placeholder is for a
    // response with neither field.
    EXPECT_EQ(account::summarize_oauth_error(R"({"error":""})"), "");
    EXPECT_EQ(account::summarize_oauth_error("{}"), "<no error fields>");
    EXPECT_EQ(account::summarize_oauth_error("<html>"), "<unparseable response>");
    // A field of the wrong type makes the whole response count as unparseable.
    EXPECT_EQ(account::summarize_oauth_error(R"({"error":5})"), "<unparseable response>");
}

TEST(SignInPieces, PeerUrlsMustBeHttpsOrLocal) {
    // The scheme is compared without regard to case, and plain http passes for the local machine
    // alone.
    for (const char* good : {"https://svc.example", "HTTPS://svc.example:8443/base", "http://127.0.0.1:8080",
                             "http://localhost/x"}) {
        EXPECT_TRUE(account::check_peer_url(good)) << good;
    }
    // "127.0.0.1.evil.test" begins like the local address but is another host, so comparing a
    // prefix would not do. A query, a user name, a space in the host and a missing scheme are
    // refused as well, all with the same message.
    for (const char* bad : {"http://svc.example", "file:///etc/passwd", "javascript:alert(1)", "ftp://x",
                            "https://svc.example/?x=1", "http://127.0.0.1.evil.test", "http://user@127.0.0.1",
                            "https://a b.test", "svc.example"}) {
        EXPECT_EQ(account::check_peer_url(bad).error(), "Sign-in service URL must use https") << bad;
    }
}

TEST(AppleSignIn, AnswersTheTokenWithTheNonceItHashed) {
    Flow flow;
    flow.environment.language = "ko-KR";
    // The redirect returns the state found in the opened URL, as a provider would; with any other
    // state the callback server would refuse it.
    FakeBrowser browser([](const std::string& url) {
        return "/apple_callback?state=" + query_value(url, "state") + "&id_token=tok";
    });
    flow.environment.open_browser = browser.opener();
    // Nothing has to listen on port 9, since the browser goes straight to the loopback port. The
    // slash at the end must not be doubled in the URL.
    auto result = account::run_apple_sign_in(flow.environment, "http://127.0.0.1:9/");
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(browser.opened().size(), 1u);
    const auto url = browser.opened()[0];
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:9/api/auth/apple/start?loopback_port=")) << url;
    EXPECT_EQ(query_value(url, "language"), "ko");
    // The raw nonce appears in the answer, while the opened URL carries just its hash.
    const auto raw_nonce = (*result)["rawNonce"].get<std::string>();
    EXPECT_TRUE(url_safe_43(raw_nonce));
    const auto digest = base::sha256(raw_nonce);
    std::string hex;
    // Writes the digest as lower-case hex, high half of each byte first, so the byte 0xAF becomes
    // "af".
    for (unsigned char byte : digest) {
        constexpr char kHex[] = "0123456789abcdef";
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    EXPECT_EQ(query_value(url, "hashed_nonce"), hex);
    // Comparing the whole dump also fixes the order of the members and shows that a missing user
    // is null.
    EXPECT_EQ(result->dump(), R"({"idToken":"tok","rawNonce":")" + raw_nonce + R"(","user":null})");
    EXPECT_FALSE(flow.registry.has_pending("apple"));
}

TEST(ServiceSignIn, RefusesBadBaseAddressesBeforeAnythingStarts) {
    Flow flow;
    FakeBrowser browser;
    flow.environment.open_browser = browser.opener();
    // A lone slash counts as no address at all, so it gets this message and not the one about
    // https.
    EXPECT_EQ(account::run_facebook_sign_in(flow.environment, "/").error(),
              "The Facebook sign-in service URL is not configured.");
    EXPECT_EQ(account::run_apple_sign_in(flow.environment, "").error(), "The Apple sign-in service URL is not configured.");
    for (const char* bad : {"file:///tmp/x", "http://svc.example", "myapp://start"}) {
        EXPECT_EQ(account::run_facebook_sign_in(flow.environment, bad).error(), "Sign-in service URL must use https");
    }
    // The address is checked before the browser is opened and leaves no entry in the registry.
    EXPECT_TRUE(browser.opened().empty());
    EXPECT_FALSE(flow.registry.has_pending("facebook"));
}

TEST(ServiceSignIn, BrowserFailureUnregistersAndClosesThePort) {
    Flow flow;
    FakeBrowser browser;
    browser.fail_to_open();
    flow.environment.open_browser = browser.opener();
    // No offer_address is set here, so a browser that fails to open ends the sign-in with an
    // error.
    EXPECT_EQ(account::run_facebook_sign_in(flow.environment, "https://svc.test").error(),
              "Failed to open the system browser: no browser here");
    EXPECT_FALSE(flow.registry.has_pending("facebook"));
    // The address was recorded although opening it failed, which gives the port to try.
    LoopbackClient late(port_of(browser.opened().at(0)));
    EXPECT_FALSE(late.connected());
}

// A desktop without a browser: the address is offered to open by hand and the sign-in
// goes on waiting for it; cancelling it ends it at once and closes its port.
TEST(ServiceSignIn, WithoutABrowserTheAddressIsOfferedAndACancelFreesThePort) {
    // The same sign-in is ended once by a callback sent by hand and once by a cancel.
    for (const bool finish_by_hand : {true, false}) {
        Flow flow;
        FakeBrowser browser;
        browser.fail_to_open();
        flow.environment.open_browser = browser.opener();
        std::promise<std::string> offered;
        // A promise takes a value once and throws on a second one, so this also relies on the
        // address being offered a single time.
        flow.environment.offer_address = [&](const std::string& url) { offered.set_value(url); };
        // The task uses flow, browser and offered by reference. The future is declared after them
        // and is destroyed first, and its destructor waits for the task, so even a failed
        // assertion does not leave them dangling.
        auto run = std::async(std::launch::async,
                              [&] { return account::run_facebook_sign_in(flow.environment, "https://svc.test"); });
        auto address = offered.get_future();
        ASSERT_EQ(address.wait_for(5s), std::future_status::ready);
        const std::string url = address.get();
        EXPECT_EQ(url, browser.opened().at(0)) << "the very address the browser was to open";
        // The browser failed, but with the address offered that is no longer the end of the
        // sign-in.
        EXPECT_EQ(run.wait_for(200ms), std::future_status::timeout) << "the sign-in still waits";
        const auto port = port_of(url);
        if (finish_by_hand) {
            LoopbackClient by_hand(port);
            ASSERT_TRUE(by_hand.connected());
            // The state has to come from the offered address, or the callback would be refused.
            by_hand.send(get_request("/facebook_callback?state=" + query_value(url, "state") + "&access_token=fb"));
            EXPECT_NE(by_hand.read_all(5s).find("200 OK"), std::string::npos);
            ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
            auto answer = run.get();
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(answer->dump(), R"({"accessToken":"fb"})");
        } else {
            // The page's Cancel: a word no provider has, so every waiting sign-in ends.
            EXPECT_TRUE(flow.registry.cancel_others("none"));
            ASSERT_EQ(run.wait_for(2s), std::future_status::ready) << "ends at once, not after the time-out";
            auto answer = run.get();
            // A cancel is a success whose value is JSON null, not an error.
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(answer->dump(), "null");
        }
        EXPECT_FALSE(flow.registry.has_pending("facebook"));
        // Taken from the address before the sign-in ended; a refused connection shows that the
        // port was given back.
        LoopbackClient late(port);
        EXPECT_FALSE(late.connected()) << "the listener is closed";
    }
}

TEST(ServiceSignIn, NewerSignInAndCancelOthersAnswerNull) {
    Flow flow;
    FakeBrowser idle;  // the user never comes back
    flow.environment.open_browser = idle.opener();
    auto first = std::async(std::launch::async, [&] { return account::run_apple_sign_in(flow.environment, "https://a.test"); });
    auto facebook =
        std::async(std::launch::async, [&] { return account::run_facebook_sign_in(flow.environment, "https://a.test"); });
    while (!flow.registry.has_pending("apple") || !flow.registry.has_pending("facebook")) std::this_thread::sleep_for(5ms);
    // Started only once the first two are registered. Otherwise it might register before the first
    // one and be the one that gets replaced.
    auto second = std::async(std::launch::async, [&] { return account::run_apple_sign_in(flow.environment, "https://a.test"); });
    // Registering a second Apple sign-in cancels the first, which then answers null without any
    // call to cancel it.
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(first.get()->dump(), "null");
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout) << "the newer sign-in goes on";

    // The word is trimmed before the check, so spaces alone count as empty.
    EXPECT_EQ(flow.registry.cancel_others("   ").error(), "OAuth provider is empty.");
    // Trimmed to "apple", this spares the Apple sign-in and ends the Facebook one.
    EXPECT_TRUE(flow.registry.cancel_others(" apple "));
    ASSERT_EQ(facebook.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(facebook.get()->dump(), "null");
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    // "Apple" is not the registered "apple", so the last sign-in is not spared and ends too.
    EXPECT_TRUE(flow.registry.cancel_others("Apple")) << "words are compared exactly";
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(second.get()->dump(), "null");
    EXPECT_FALSE(flow.registry.has_pending("apple"));
}

// Waiting on the user is no work of the program's, so whoever waits for quiet goes
// on; a cancel makes the flow work again at once, so waiting for quiet then sees
// its answer.
TEST(ServiceSignIn, AFlowWaitingOnTheBrowserIsNoWorkUntilCancelled) {
    Flow flow;
    FakeBrowser idle;
    flow.environment.open_browser = idle.opener();
    runtime::Runtime tasks(std::make_shared<runtime::ManualClock>(), 1, 2);
    // With a task runtime set, the sign-in can tell it when it is merely waiting for the user.
    flow.environment.tasks = &tasks;
    std::mutex mutex;
    std::optional<base::Result<base::Json>> answer;
    tasks.spawn_blocking([&] {
        auto result = account::run_facebook_sign_in(flow.environment, "https://a.test");
        // Locked only after the sign-in has returned; holding it for the whole run would block the
        // test's own look at the answer below.
        std::lock_guard guard(mutex);
        answer = std::move(result);
    });
    // Returns while the sign-in is still open. If waiting for the browser counted as work, this
    // would block until the sign-in ended.
    tasks.wait_idle();
    EXPECT_TRUE(flow.registry.has_pending("facebook"));
    EXPECT_EQ(idle.opened().size(), 1u);
    {
        std::lock_guard guard(mutex);
        EXPECT_FALSE(answer.has_value());
    }
    // No Google sign-in is registered, so this ends the waiting Facebook one.
    EXPECT_TRUE(flow.registry.cancel_others("google"));
    // The cancel has to make the sign-in count as work before it returns. Otherwise this wait
    // could end before the answer was stored.
    tasks.wait_idle();
    std::lock_guard guard(mutex);
    // Two layers are checked: the optional says that the task finished, and the result inside it
    // says that the sign-in did not fail.
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->has_value()) << answer->error();
    EXPECT_EQ((*answer)->dump(), "null");
}

TEST(OAuthPollRegistry, UnregisteringAReplacedFlowKeepsTheNewerEntry) {
    account::OAuthPollRegistry registry;
    auto old_token = registry.register_poll("google");
    // Registering the same provider again cancels the older token and takes over its entry.
    auto new_token = registry.register_poll("google");
    EXPECT_TRUE(old_token->is_cancelled());
    // The entry is removed only if it still belongs to the token passed in. Without that check an
    // old sign-in, cleaning up late, would drop the newer one from the registry and nothing could
    // cancel it.
    registry.unregister_poll("google", old_token);
    EXPECT_TRUE(registry.has_pending("google"));
    EXPECT_FALSE(new_token->is_cancelled());
    registry.unregister_poll("google", new_token);
    EXPECT_FALSE(registry.has_pending("google"));
    EXPECT_TRUE(registry.cancel_others("google")) << "nothing registered is no error";
}

TEST(OAuthPollRegistry, CancelWatchersAndCancellingEverything) {
    account::OAuthPollRegistry registry;
    auto google = registry.register_poll("google");
    auto apple = registry.register_poll("apple");
    int told = 0;
    // The counter is a plain int read straight after the cancel, so the watcher has to run before
    // cancel_others returns.
    google->on_cancel([&] { ++told; });
    EXPECT_TRUE(registry.cancel_others("apple"));
    EXPECT_EQ(told, 1);
    google->cancel();
    EXPECT_EQ(told, 1) << "a watcher is told once";
    int late = 0;
    google->on_cancel([&] { ++late; });
    EXPECT_EQ(late, 1) << "a token already cancelled tells at once";

    // Cancels the remaining token and also empties the registry, as the next two checks show.
    registry.cancel_all();
    EXPECT_TRUE(apple->is_cancelled());
    EXPECT_FALSE(registry.has_pending("apple"));
}

// Google: the browser leg against the loopback server and the token exchange
// against a local HTTPS token endpoint.
struct GoogleFlow : Flow {
    // The base is built first, so the environment already exists when this body fills in the
    // browser and the token endpoint.
    GoogleFlow()
        : browser([](const std::string& url) {
              // The code holds an escaped slash, which shows that it is decoded from the callback
              // and encoded again for the exchange.
              return "/oauth/google/callback?state=" + query_value(url, "state") + "&code=the%2Fcode";
          }) {
        // The server's folder is created before the server is given it.
        std::filesystem::create_directories(home.root() / "server");
        server = std::make_unique<testing_support::HttpsServer>(home.root() / "server");
        environment.open_browser = browser.opener();
        environment.endpoints.google_token = server->url("/token");
        // Lets the client verify the local server's certificate, which no public authority has
        // signed.
        environment.endpoints.extra_ca_file = server->ca_file();
    }
    // Sets the answer to the token request, so it has to be called before the sign-in is run.
    void token_endpoint_answers(int status, const std::string& body, const std::string& type = "application/json") {
        server->set_script(nlohmann::json{{"body_file", ""},
                                          {"responses", {{{"status", status}, {"body", body}, {"content_type", type}}}}});
    }
    // Declared before the server, so the folder the server was given outlives it.
    testing_support::TempHome home;
    std::unique_ptr<testing_support::HttpsServer> server;
    FakeBrowser browser;
};

TEST(GoogleSignIn, ExchangesTheCodeWithTheVerifier) {
    GoogleFlow flow;
    ASSERT_TRUE(flow.server->ready());
    flow.token_endpoint_answers(200, R"({"id_token":"ID","access_token":"AT","refresh_token":"RT","x":1})");
    auto result = account::run_google_sign_in(flow.environment, {" client ", "sec ret"});
    ASSERT_TRUE(result) << result.error();
    // Only the two tokens are passed on; the refresh token and the unknown member are left out.
    EXPECT_EQ(result->dump(), R"({"idToken":"ID","accessToken":"AT"})");

    const auto url = flow.browser.opened().at(0);
    EXPECT_TRUE(url.starts_with("https://accounts.example.test/o/oauth2/v2/auth?client_id=+client+&redirect_uri="));
    // Kept for comparison with the form below, because OAuth requires the same redirect address in
    // both steps.
    const auto redirect = query_value(url, "redirect_uri");
    EXPECT_TRUE(std::regex_match(redirect, std::regex(R"(http://127\.0\.0\.1:\d+/oauth/google/callback)")));
    const auto requests = flow.server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/token");
    EXPECT_EQ(requests[0]["content-type"], "application/x-www-form-urlencoded");
    const std::string form = requests[0]["body"];
    // The parser reads what follows a question mark, so one is put in front of the form body.
    const auto pairs = account::parse_callback_query("?" + form);
    ASSERT_EQ(pairs.size(), 6u);
    const std::vector<std::string> keys = {"code", "client_id", "client_secret", "redirect_uri", "grant_type",
                                           "code_verifier"};
    // Checks the names in the order they were sent; the values are looked at one by one after
    // this.
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(pairs[i].first, keys[i]);
    EXPECT_EQ(pairs[0].second, "the/code");
    // The id goes out with its spaces, although the check for blank values ignores them.
    EXPECT_EQ(pairs[1].second, " client ");
    EXPECT_EQ(pairs[2].second, "sec ret");
    EXPECT_EQ(pairs[3].second, redirect);
    EXPECT_EQ(pairs[4].second, "authorization_code");
    // Hashing the verifier sent here has to give the challenge from the opened URL. That is how
    // the provider ties the code to the program that asked for it.
    EXPECT_EQ(account::pkce_challenge(pairs[5].second), query_value(url, "code_challenge"));
    EXPECT_FALSE(flow.registry.has_pending("google"));
}

// One token endpoint response and what the command makes of it. For a successful case, expected is
// the entire JSON answer; for a failed one it is how the error begins.
struct TokenCase {
    std::string name;
    int status;
    std::string body;
    std::string content_type;
    std::string expected;  // the answer's JSON, or the error text
    bool ok;
};

// ctest lists a case by its name, not its bytes.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class GoogleTokenAnswers : public testing::TestWithParam<TokenCase> {};

TEST_P(GoogleTokenAnswers, MapToTheCommandsAnswer) {
    // Each case runs a complete sign-in, browser step included, so only the endpoint's response
    // differs.
    const auto& c = GetParam();
    GoogleFlow flow;
    ASSERT_TRUE(flow.server->ready());
    flow.token_endpoint_answers(c.status, c.body, c.content_type);
    auto result = account::run_google_sign_in(flow.environment, {"id", "secret"});
    if (c.ok) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->dump(), c.expected);
    } else {
        ASSERT_FALSE(result);
        // Only the start is compared, because the parse errors go on with text the table leaves
        // open.
        EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
    }
}

// A null id_token counts as missing, while an empty string is accepted and passed on. A repeated
// member or an access_token that is a number fails as a parse error, even with an id_token
// present. An error status is reported with its reason phrase and a summary of the body, or a
// placeholder where the body offers none.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoogleTokenAnswers,
    testing::Values(
        TokenCase{"InvalidGrant", 400, R"({"error":"invalid_grant","error_description":"Bad Request"})", "application/json",
                  "Google token exchange failed (400 Bad Request): invalid_grant: Bad Request", false},
        TokenCase{"ServerErrorHtml", 500, "<html>oops</html>", "text/html",
                  "Google token exchange failed (500 Internal Server Error): <unparseable response>", false},
        TokenCase{"NoErrorFields", 400, "{}", "application/json",
                  "Google token exchange failed (400 Bad Request): <no error fields>", false},
        TokenCase{"OnlyAccessToken", 200, R"({"access_token":"a"})", "application/json",
                  "Google token exchange did not return an id_token.", false},
        TokenCase{"NullIdToken", 200, R"({"id_token":null})", "application/json",
                  "Google token exchange did not return an id_token.", false},
        TokenCase{"OnlyIdToken", 200, R"({"id_token":"i"})", "application/json", R"({"idToken":"i","accessToken":null})",
                  true},
        TokenCase{"EmptyIdToken", 200, R"({"id_token":""})", "application/json", R"({"idToken":"","accessToken":null})",
                  true},
        TokenCase{"NotJson", 200, "nope", "text/plain", "Failed to parse the Google token response: ", false},
        TokenCase{"RepeatedMember", 200, R"({"id_token":"a","id_token":"b"})", "application/json",
                  "Failed to parse the Google token response: ", false},
        TokenCase{"WrongType", 200, R"({"id_token":"a","access_token":5})", "application/json",
                  "Failed to parse the Google token response: ", false}),
    [](const testing::TestParamInfo<TokenCase>& case_info) { return case_info.param.name; });

TEST(GoogleSignIn, SlowTokenEndpointTimesOut) {
    GoogleFlow flow;
    ASSERT_TRUE(flow.server->ready());
    // Shorter than the two seconds the server waits, so the request gives up first; the error is
    // that of a failed request, not of a refused exchange.
    flow.environment.token_timeout = 500ms;
    flow.server->set_script(
        nlohmann::json{{"body_file", ""}, {"responses", {{{"delay_seconds", 2}, {"body", R"({"id_token":"i"})"}}}}});
    auto result = account::run_google_sign_in(flow.environment, {"id", "secret"});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Google token exchange request failed: ")) << result.error();
}

TEST(GoogleSignIn, BlankConfigStartsNothing) {
    Flow flow;
    FakeBrowser browser;
    flow.environment.open_browser = browser.opener();
    // The values are checked first, so no browser is opened and nothing is registered that would
    // need cleaning up.
    EXPECT_EQ(account::run_google_sign_in(flow.environment, {"id", " "}).error(),
              "Google OAuth is not configured. Missing VITE_GOOGLE_OAUTH_CLIENT_SECRET");
    EXPECT_TRUE(browser.opened().empty());
    EXPECT_FALSE(flow.registry.has_pending("google"));
}

}  // namespace
