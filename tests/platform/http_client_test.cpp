// What the HTTP client sends and follows: redirects only where they are allowed, request
// headers that cannot smuggle in another header, a body held to its limit, and a
// connection that never finishes its handshake given up after the connect timeout.
#include "platform/http_client.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "support/https_server.hpp"

namespace {

namespace fs = std::filesystem;
using platform::HttpErrorKind;
using platform::HttpFailure;

// A port on 127.0.0.1 that was free a moment ago and that nothing listens on.
int closed_port() {
    // Nothing calls listen on this socket, so once it is closed a connection to its port is
    // refused at once instead of waiting.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the size of the buffer and writes back the length used, so it must
    // be set before the call.
    socklen_t length = sizeof(address);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// A socket that listens and never accepts: the kernel completes the TCP handshake, and
// the TLS one never starts.
struct SilentListener {
    // The address keeps port 0, which asks the kernel to choose a free port; getsockname then
    // reads back which one it was. Up to the backlog, connections complete and wait in the queue
    // without accept being called.
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(fd, 4);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd); }
    // The destructor closes fd, so a copy would close the same descriptor a second time.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    // The https scheme makes a client begin a TLS handshake after connecting, and then wait for an
    // answer that this listener does not send.
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + "/"; }
    int fd = -1;
    int port = 0;
};

// One HTTPS server is shared by the whole suite, while each test gets a fresh fixture object. A
// test calls serve() to script the answers, fetch() to make one exchange, and paths() to see what
// reached the server in between.
class HttpClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suite_ = std::make_unique<testing_support::SuiteHttpsServer>("http-client");
        folder_ = suite_->folder();
        server_ = &suite_->server();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before a request can ask for it. Its 8 bytes are what the ranges and size
        // limits in the tests are reckoned from.
        std::ofstream(folder_ / "body") << "the body";
    }
    static void TearDownTestSuite() {
        // server_ points into the object that suite_ owns, so it is cleared before that object is
        // destroyed.
        server_ = nullptr;
        suite_.reset();
    }

    // A fatal failure in SetUp keeps the test body from running, so a server that did not start is
    // reported here and not as a failed request.
    void SetUp() override { ASSERT_TRUE(server_->ready()); }

    // Replaces the script and starts a new count for paths(). The marker grows with each call, so
    // two scripts with equal steps still differ.
    void serve(const nlohmann::json& steps) {
        server_->set_script({{"body_file", (folder_ / "body").string()},
                             {"etag", nullptr},
                             {"responses", steps},
                             {"marker", ++scripts_}});
        // The request log keeps growing across scripts and tests. With 3 requests already logged,
        // paths() starts at index 3 and returns just the later ones.
        requests_before_ = server_->requests().size();
    }
    // The paths asked for since the last serve().
    std::vector<std::string> paths() const {
        std::vector<std::string> asked;
        const auto all = server_->requests();
        for (std::size_t i = requests_before_; i < all.size(); ++i) asked.push_back(all[i].value("path", ""));
        return asked;
    }

    // Limits roomy enough for a local server; a test about one limit shortens that one alone. The
    // extra authority is the test server's own, without which its certificate would be rejected.
    static platform::HttpClientOptions options() {
        platform::HttpClientOptions options;
        options.connect_timeout = std::chrono::seconds(10);
        options.read_timeout = std::chrono::seconds(10);
        options.total_timeout = std::chrono::seconds(20);
        options.no_proxy = true;
        options.extra_ca_file = server_->ca_file();
        return options;
    }

    // What one exchange left behind. The body and head_seen are kept apart from the result because
    // a transfer can hand over its head and some bytes and still fail.
    struct Outcome {
        std::expected<platform::HttpResponseHead, platform::HttpError> head;
        std::string body;
        bool head_seen = false;
    };
    // Makes a new client for the one request, so the options apply to nothing else. A null
    // post_body means GET; a pointer to an empty string would still be a POST.
    static Outcome fetch(const platform::HttpClientOptions& options, const std::string& url,
                         const platform::HttpHeaders& headers = {}, const std::string* post_body = nullptr) {
        Outcome outcome;
        auto client = platform::HttpClient::create(options);
        if (!client) {
            // A client that could not be made is reported in the same form as a failed request, so
            // callers have one result to check.
            outcome.head = std::unexpected(platform::HttpError{HttpErrorKind::other, client.error()});
            return outcome;
        }
        // Both handlers return success, so a failure in the outcome comes from the client and not
        // from a handler stopping the transfer.
        const auto on_head = [&](const platform::HttpResponseHead&) {
            outcome.head_seen = true;
            return base::ok();
        };
        const auto on_body = [&](std::string_view chunk) {
            // The body may arrive in several chunks, and each is only a view, so the bytes are
            // copied as they come.
            outcome.body.append(chunk);
            return base::ok();
        };
        outcome.head = post_body != nullptr ? client->post({url, headers}, *post_body, on_head, on_body)
                                            : client->get({url, headers}, on_head, on_body);
        return outcome;
    }

    static inline std::unique_ptr<testing_support::SuiteHttpsServer> suite_;
    static inline fs::path folder_;
    static inline testing_support::HttpsServer* server_ = nullptr;
    // Static, so the numbering continues from test to test, unlike requests_before_, which starts
    // at 0 in each fixture object.
    static inline int scripts_ = 0;
    std::size_t requests_before_ = 0;
};

TEST_F(HttpClient, FollowsRedirectsOnlyWhereTheyAreAllowed) {
    // The same port as the https server, so the scheme is what sets this redirect target apart.
    const std::string plain = "http://127.0.0.1:" + std::to_string(server_->port()) + "/plain";
    struct Case {
        const char* name;
        nlohmann::json steps;
        bool post = false;
        bool follow = true;
        long max_redirects = 10;
        int status = 0;  // 0: the request fails as `kind`
        HttpErrorKind kind = HttpErrorKind::other;
        // Paths that must reach the server, in order; the target of a redirect that is not
        // followed must be missing from them.
        std::vector<std::string> paths;
    };
    // With max_redirects 2 the client asks for /first, follows two redirects to /again, and fails
    // on the third redirect answer, which makes three logged requests. The single scripted step
    // answers all three. A redirect left unfollowed, by option or because the request is a POST,
    // is a normal result with its own status.
    const Case cases[] = {
        {"relative, then absolute",
         {{{"status", 302}, {"location", "/second"}}, {{"status", 307}, {"location", server_->url("/third")}}, {}},
         false,
         true,
         10,
         200,
         {},
         {"/first", "/second", "/third"}},
        {"to plain http",
         {{{"status", 301}, {"location", plain}}},
         false,
         true,
         10,
         0,
         HttpErrorKind::other,
         {"/first"}},
        {"one too many",
         {{{"status", 302}, {"location", "/again"}}},
         false,
         true,
         2,
         0,
         HttpErrorKind::other,
         {"/first", "/again", "/again"}},
        {"not asked to follow", {{{"status", 302}, {"location", "/second"}}}, false, false, 10, 302, {}, {"/first"}},
        {"a POST is not sent on", {{{"status", 308}, {"location", "/second"}}}, true, true, 10, 308, {}, {"/first"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.steps);
        auto opts = options();
        opts.follow_redirects = c.follow;
        opts.max_redirects = c.max_redirects;
        // Named here because fetch() takes a pointer, which must stay valid until the request is
        // over.
        const std::string form = "a=1";
        const Outcome outcome =
            fetch(opts, server_->url("/first"), {{"Content-Type", "text/plain"}}, c.post ? &form : nullptr);
        if (c.status != 0) {
            ASSERT_TRUE(outcome.head.has_value()) << outcome.head.error().message;
            EXPECT_EQ(outcome.head->status, c.status);
            EXPECT_EQ(outcome.body, c.status == 200 ? "the body" : "");
        } else {
            ASSERT_FALSE(outcome.head.has_value());
            EXPECT_EQ(outcome.head.error().kind, c.kind) << outcome.head.error().message;
            // The server did answer with redirect heads, but these must not be handed to the
            // caller's head handler.
            EXPECT_FALSE(outcome.head_seen);
        }
        EXPECT_EQ(paths(), c.paths);
    }
}

TEST_F(HttpClient, SendsHeadersInOrderAndRefusesOnesThatWouldSplitTheRequest) {
    serve({{}});
    const Outcome sent = fetch(options(), server_->url("/h"), {{"X-First", "1"}, {"Range", "bytes=4-"}});
    ASSERT_TRUE(sent.head.has_value()) << sent.head.error().message;
    // The range starts at offset 4 of "the body", past "the ", so 4 bytes are left and the answer
    // is a partial one.
    EXPECT_EQ(sent.head->status, 206);
    EXPECT_EQ(sent.body, "body");
    const auto logged = server_->requests().back();
    EXPECT_EQ(logged.value("x-first", ""), "1");
    // The test passes no such header, so this value is the client's own.
    EXPECT_EQ(logged.value("user-agent", ""), "pembly-nook");
    EXPECT_FALSE(logged.contains("accept-encoding")) << "bodies come as sent, never re-encoded";

    // A line break in a value would end that header and begin another; a name with a space and an
    // empty name are not valid header names.
    for (const platform::HttpHeaders& bad : {platform::HttpHeaders{{"X-Bad", "1\r\nX-Injected: 2"}},
                                             platform::HttpHeaders{{"X Bad", "1"}}, platform::HttpHeaders{{"", "1"}}}) {
        // Starts the count anew for each bad header, so the empty path list below speaks of this
        // attempt alone.
        serve({{}});
        const Outcome refused = fetch(options(), server_->url("/h"), bad);
        ASSERT_FALSE(refused.head.has_value());
        EXPECT_EQ(refused.head.error().kind, HttpErrorKind::other);
        EXPECT_TRUE(paths().empty()) << "nothing is sent";
    }
}

TEST_F(HttpClient, HoldsTheBodyToItsLimit) {
    auto opts = options();
    // Less than the 8 bytes of the body, so both ways of sending it must fail.
    opts.max_body_bytes = 5;
    struct Case {
        const char* name;
        nlohmann::json steps;
        bool head_seen;
    };
    // A declared length shows the excess before the head is passed on. Without one the head has
    // already been handed over, and the excess shows only while the body arrives.
    for (const Case& c : {Case{"declared", {{}}, false}, Case{"unsized", {{{"extra_bytes", 0}}}, true}}) {
        SCOPED_TRACE(c.name);
        serve(c.steps);
        const Outcome outcome = fetch(opts, server_->url("/limit"));
        ASSERT_FALSE(outcome.head.has_value());
        EXPECT_EQ(outcome.head.error().kind, HttpErrorKind::other);
        EXPECT_NE(outcome.head.error().message.find("limit of 5 bytes"), std::string::npos);
        EXPECT_EQ(outcome.head_seen, c.head_seen);
        // Bytes up to the limit may have been delivered before the failure, but none beyond it.
        EXPECT_LE(outcome.body.size(), 5u);
    }
    // Exactly the size of the body: the limit is inclusive.
    opts.max_body_bytes = 8;
    serve({{}});
    const Outcome fits = fetch(opts, server_->url("/limit"));
    ASSERT_TRUE(fits.head.has_value()) << fits.head.error().message;
    EXPECT_EQ(fits.body, "the body");
}

TEST_F(HttpClient, GivesUpOnAHandshakeThatNeverComesAfterTheConnectTimeout) {
    const SilentListener listener;
    ASSERT_GT(listener.port, 0);

    auto opts = options();
    // Far below the other two limits, so the time waited tells which of them ended the request.
    // The 30 seconds allowed below leave room for a slow machine and are still half the read
    // timeout.
    opts.connect_timeout = std::chrono::milliseconds(500);
    opts.read_timeout = std::chrono::seconds(60);
    opts.total_timeout = std::chrono::seconds(120);
    // A steady clock does not jump when the system time is changed.
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = fetch(opts, listener.url());
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(outcome.head.has_value());
    EXPECT_EQ(outcome.head.error().kind, HttpErrorKind::timeout) << outcome.head.error().message;
    EXPECT_LT(waited, std::chrono::seconds(30)) << "the connect timeout, not the read or total one";
}

// Each failure is named by where it happened, from the native error's domain and code,
// whatever words the network library put in its text.
TEST_F(HttpClient, NamesWhereEachFailureHappened) {
    const SilentListener silent;
    // Holds certificates of a second authority. No server uses them; naming this authority in the
    // options leaves the real server's certificate without a trusted issuer.
    const fs::path strangers = folder_ / "strangers";
    fs::create_directories(strangers);
    ASSERT_TRUE(testing_support::make_certificates(strangers));
    struct Case {
        const char* name;
        std::string url;
        nlohmann::json steps;
        // Applied to fresh default options, so one case's change does not carry over to the next.
        std::function<void(platform::HttpClientOptions&)> adjust;
        HttpErrorKind kind;
        HttpFailure failure;
        const char* failure_name;
    };
    const auto keep = [](platform::HttpClientOptions&) {};
    // Each row breaks one stage of a request. The top-level domain "invalid" is reserved and does
    // not resolve. The slow answer takes 3 seconds against a read timeout of 1, the cut body stops
    // before its 8 bytes are complete, and the last row allows 2 bytes of those 8. A kind can
    // cover several failures: resolve, connect, tls and connection are all network errors.
    const Case cases[] = {
        {"a name that does not resolve",
         "https://updates.invalid/",
         {{}},
         keep,
         HttpErrorKind::network,
         HttpFailure::resolve,
         "resolve"},
        {"a closed port",
         "https://127.0.0.1:" + std::to_string(closed_port()) + "/",
         {{}},
         keep,
         HttpErrorKind::network,
         HttpFailure::connect,
         "connect"},
        {"a certificate of an authority not trusted",
         server_->url("/tls"),
         {{}},
         [&](platform::HttpClientOptions& o) { o.extra_ca_file = strangers / "ca.pem"; },
         HttpErrorKind::network,
         HttpFailure::tls,
         "tls"},
        {"a handshake that never comes",
         silent.url(),
         {{}},
         [](platform::HttpClientOptions& o) { o.connect_timeout = std::chrono::milliseconds(300); },
         HttpErrorKind::timeout,
         HttpFailure::timeout,
         "timeout"},
        {"an answer that never comes",
         server_->url("/slow"),
         {{{"delay_seconds", 3}}},
         [](platform::HttpClientOptions& o) { o.read_timeout = std::chrono::seconds(1); },
         HttpErrorKind::timeout,
         HttpFailure::timeout,
         "timeout"},
        {"a body cut short",
         server_->url("/cut"),
         {{{"drop_after", 3}}},
         keep,
         HttpErrorKind::network,
         HttpFailure::connection,
         "connection"},
        {"a scheme refused", "ftp://127.0.0.1/", {{}}, keep, HttpErrorKind::other, HttpFailure::refused, "refused"},
        {"a body too large",
         server_->url("/big"),
         {{}},
         [](platform::HttpClientOptions& o) { o.max_body_bytes = 2; },
         HttpErrorKind::other,
         HttpFailure::too_large,
         "too-large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also run for addresses that do not lead to this server, where the script simply goes
        // unused.
        serve(c.steps);
        auto opts = options();
        c.adjust(opts);
        const Outcome outcome = fetch(opts, c.url);
        ASSERT_FALSE(outcome.head.has_value());
        EXPECT_EQ(outcome.head.error().kind, c.kind) << outcome.head.error().message;
        EXPECT_EQ(outcome.head.error().failure, c.failure) << outcome.head.error().message;
        EXPECT_EQ(platform::http_failure_name(outcome.head.error().failure), c.failure_name);
    }
}

// A request that was on https:// never goes on over plain http://, even where plain
// http:// is allowed (media downloads): nothing reaches the plain address.
TEST_F(HttpClient, NeverFollowsHttpsOnToPlainHttp) {
    // The kernel would complete a connection to this port unaided and leave it queued, where the
    // accept at the end of the test can find it.
    const SilentListener plain;
    serve({{{"status", 302}, {"location", "http://127.0.0.1:" + std::to_string(plain.port) + "/plain"}}});
    auto opts = options();
    // With plain http allowed in general, the refusal can only come from the step down from https.
    opts.allow_plain_http = true;
    // Short limits, so that a client which did connect to the silent listener would fail the test
    // soon.
    opts.connect_timeout = std::chrono::seconds(2);
    opts.read_timeout = std::chrono::seconds(2);
    const Outcome outcome = fetch(opts, server_->url("/media"));
    ASSERT_FALSE(outcome.head.has_value());
    EXPECT_EQ(outcome.head.error().failure, HttpFailure::refused) << outcome.head.error().message;
    EXPECT_FALSE(outcome.head_seen);
    ::fcntl(plain.fd, F_SETFL, O_NONBLOCK);
    // The listener has just been made non-blocking, so an empty queue gives -1 at once; a blocking
    // accept would hang the test exactly when the client behaves well.
    const int peer = ::accept(plain.fd, nullptr, nullptr);
    EXPECT_LT(peer, 0) << "a connection was made to the plain address";
    if (peer >= 0) ::close(peer);
}

// The user's credentials go only to the origin they were given for: a redirect to
// another (here another port of the same host) takes the other headers along, not them.
TEST_F(HttpClient, KeepsCredentialsToTheirOrigin) {
    // A second server with its own port, and so its own origin, and its own certificate authority.
    const fs::path other_folder = folder_ / "other-origin";
    fs::create_directories(other_folder);
    testing_support::HttpsServer other(other_folder);
    ASSERT_TRUE(other.ready());
    std::ofstream(other_folder / "body") << "elsewhere";
    other.set_script({{"body_file", (other_folder / "body").string()}, {"etag", nullptr}});
    // Both servers' authorities in one file.
    const fs::path both = folder_ / "both-ca.pem";
    {
        // The inner scope closes this stream, so the joined file is complete on disk before a
        // client loads it.
        std::ofstream out(both);
        out << std::ifstream(server_->ca_file()).rdbuf() << std::ifstream(other.ca_file()).rdbuf();
    }
    auto opts = options();
    opts.extra_ca_file = both;
    // The first three are credentials; X-Kept is the control that shows other headers do travel
    // on.
    const platform::HttpHeaders sent = {{"Authorization", "Bearer secret"},
                                        {"Cookie", "session=1"},
                                        {"Proxy-Authorization", "Basic c2VjcmV0"},
                                        {"X-Kept", "yes"}};
    // In lower case, as the server's log stores header names.
    const char* const credentials[] = {"authorization", "cookie", "proxy-authorization"};

    // Within the origin they stay.
    serve({{{"status", 302}, {"location", "/same"}}, {}});
    const Outcome same = fetch(opts, server_->url("/first"), sent);
    ASSERT_TRUE(same.head.has_value()) << same.head.error().message;
    // The last request logged is the one made after the redirect.
    const auto here = server_->requests().back();
    EXPECT_EQ(here.value("path", ""), "/same");
    for (const char* name : credentials) EXPECT_TRUE(here.contains(name)) << name;

    // To another origin, and back again, they are left out.
    serve({{{"status", 302}, {"location", other.url("/away")}}, {}});
    // The path is /first here, /away on the other server, then /back here, where the second step
    // of the first script answers. It shows that credentials, once dropped, are not restored on
    // return to the origin.
    other.set_script({{"body_file", (other_folder / "body").string()},
                      {"etag", nullptr},
                      {"responses", {{{"status", 307}, {"location", server_->url("/back")}}, {}}}});
    const Outcome away = fetch(opts, server_->url("/first"), sent);
    ASSERT_TRUE(away.head.has_value()) << away.head.error().message;
    EXPECT_EQ(paths(), (std::vector<std::string>{"/first", "/back"}));
    const auto there = other.requests();
    // The other server's log is read from its start, so this also shows that the redirect within
    // the origin did not touch it.
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0].value("x-kept", ""), "yes");
    const auto back = server_->requests().back();
    for (const char* name : credentials) {
        EXPECT_FALSE(there[0].contains(name)) << name << " went to another origin";
        EXPECT_FALSE(back.contains(name)) << name << " came back after leaving the origin";
    }
}

// A body that drips in never trips the read timeout; the floor of its rate ends it long
// before the total limit.
TEST_F(HttpClient, EndsABodyThatMovesTooSlowly) {
    auto opts = options();
    // The 8 bytes of the quick body are far below this floor, yet it passes because it is over
    // before a window has gone by.
    opts.min_rate_bytes = 1024;
    opts.min_rate_window = std::chrono::milliseconds(400);
    // A body that comes at once is not held to a floor it has no time to reach.
    serve({{}});
    const Outcome quick = fetch(opts, server_->url("/quick"));
    ASSERT_TRUE(quick.head.has_value()) << quick.head.error().message;
    EXPECT_EQ(quick.body, "the body");

    // Pauses of half a second stay far under the 10 second read timeout, so that timeout cannot be
    // what ends the transfer.
    serve({{{"drip_seconds", 0.5}}});
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = fetch(opts, server_->url("/drip"));
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(outcome.head.has_value()) << "the whole body came, " << outcome.body.size() << " bytes";
    EXPECT_EQ(outcome.head.error().kind, HttpErrorKind::timeout) << outcome.head.error().message;
    EXPECT_EQ(outcome.head.error().failure, HttpFailure::timeout);
    // Only the body is slow: the head came whole and was passed on before the floor ended the
    // transfer.
    EXPECT_TRUE(outcome.head_seen);
    EXPECT_LT(waited, std::chrono::seconds(3)) << "ended by the floor, not by the drip's end or the total limit";
}

// A head dripped a byte at a time, or "100 Continue" answers without end, never trip the
// read timeout; the head must be in whole within it (or a rate window, when longer).
TEST_F(HttpClient, EndsAResponseHeadThatNeverComesInWhole) {
    auto opts = options();
    // Longer than the rate window, so this is the limit the whole head is held to. Each piece
    // arrives 0.2 seconds after the last, which would keep restarting a timer that only watches
    // for silence.
    opts.read_timeout = std::chrono::seconds(3);
    opts.min_rate_window = std::chrono::milliseconds(500);
    serve({{}});
    const Outcome quick = fetch(opts, server_->url("/quick"));
    ASSERT_TRUE(quick.head.has_value()) << quick.head.error().message;

    // Each name is a key of the server's script: the first slows the head itself, the second sends
    // interim answers before it.
    for (const char* drip : {"drip_head_seconds", "continue_seconds"}) {
        SCOPED_TRACE(drip);
        serve({{{drip, 0.2}}});
        const Outcome outcome = fetch(opts, server_->url("/slow-head"));
        ASSERT_FALSE(outcome.head.has_value()) << "the whole answer came";
        EXPECT_EQ(outcome.head.error().kind, HttpErrorKind::timeout);
        // The total limit would also give the timeout kind, so the message is what tells the two
        // apart.
        EXPECT_EQ(outcome.head.error().message, "The transfer was too slow") << "not ended by the total limit";
        EXPECT_FALSE(outcome.head_seen);
    }
}

}  // namespace
