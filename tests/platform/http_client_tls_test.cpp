// The HTTP client's TLS is as strict as the TLS library's own settings allow and no
// less: the certificate must chain to a trusted authority and name the host asked
// for, and nothing older than TLS 1.2 is spoken; a certificate with an extended key
// usage must name server authentication among them.
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/certificates.hpp"
#include "support/https_server.hpp"

namespace {

namespace fs = std::filesystem;

class HttpClientTls : public ::testing::Test {
protected:
    HttpClientTls() {
        std::string pattern = (fs::temp_directory_path() / "http-client-tls-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
    }
    ~HttpClientTls() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // The status of a GET of `url`, trusting `ca_file`; the error's kind when it failed.
    static std::expected<int, platform::HttpErrorKind> status_of(const std::string& url, const fs::path& ca_file) {
        platform::HttpClientOptions options;
        options.extra_ca_file = ca_file;
        return status_with(url, options);
    }

    // The status of a GET of `url` by a client made with `options`.
    static std::expected<int, platform::HttpErrorKind> status_with(const std::string& url,
                                                                   platform::HttpClientOptions options) {
        options.connect_timeout = std::chrono::seconds(10);
        options.read_timeout = std::chrono::seconds(10);
        options.total_timeout = std::chrono::seconds(20);
        options.no_proxy = true;
        auto client = platform::HttpClient::create(options);
        if (!client) return std::unexpected(platform::HttpErrorKind::other);
        auto head = client->get(
            {url, {}}, [](const platform::HttpResponseHead&) { return base::ok(); },
            [](std::string_view) { return base::ok(); });
        if (!head) return std::unexpected(head.error().kind);
        return head->status;
    }

    fs::path folder(const std::string& name) const {
        fs::create_directories(folder_ / name);
        return folder_ / name;
    }

    fs::path folder_;
};

// Whether the TLS library is mapped into this process.
bool tls_library_loaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libgnutls") != std::string::npos) return true;
    }
    return false;
}

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// The TLS library is a few megabytes once started: a program whose https requests cannot
// reach their server (offline) never starts it, with extra authorities named or not; the
// first TLS connection does. (ctest runs each test in a process of its own.)
TEST_F(HttpClientTls, TheTlsLibraryStartsWithTheFirstTlsConnection) {
    ASSERT_FALSE(tls_library_loaded()) << "the program starts the TLS library by linking it";
    testing_support::HttpsServer server(folder("server"));
    ASSERT_TRUE(server.ready());
    const int port = closed_port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(status_of("https://127.0.0.1:" + std::to_string(port) + "/", server.ca_file()),
              std::unexpected(platform::HttpErrorKind::network));
    EXPECT_FALSE(tls_library_loaded()) << "a request that never connected started the TLS library";

    EXPECT_EQ(status_of(server.url("/"), server.ca_file()), 200);
    EXPECT_TRUE(tls_library_loaded());
}

TEST_F(HttpClientTls, TrustsOnlyTheNamedAuthorityForTheNamedHost) {
    testing_support::HttpsServer server(folder("server"));
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(status_of(server.url("/"), server.ca_file()), 200);

    // Another authority's certificate, and a name the certificate does not hold.
    const fs::path other = folder("other");
    ASSERT_TRUE(testing_support::make_certificates(other));
    EXPECT_EQ(status_of(server.url("/"), other / "ca.pem"), std::unexpected(platform::HttpErrorKind::network));
    const std::string by_name = "https://localhost:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(status_of(by_name, server.ca_file()), std::unexpected(platform::HttpErrorKind::network));
}

// A session reads the system's authorities for itself and they go with it: the next
// session, trusting other authorities, is not served by what an earlier one trusted,
// even on a connection the TLS library would resume.
TEST_F(HttpClientTls, TheSystemsAuthoritiesBelongToTheSession) {
    testing_support::HttpsServer server(folder("server"));
    ASSERT_TRUE(server.ready());
    platform::HttpClientOptions test_ca_as_system;
    test_ca_as_system.system_ca_file = server.ca_file();
    EXPECT_EQ(status_with(server.url("/"), test_ca_as_system), 200);

    EXPECT_EQ(status_with(server.url("/"), {}), std::unexpected(platform::HttpErrorKind::network));
    const fs::path other = folder("other");
    ASSERT_TRUE(testing_support::make_certificates(other));
    platform::HttpClientOptions other_ca_as_system;
    other_ca_as_system.system_ca_file = other / "ca.pem";
    EXPECT_EQ(status_with(server.url("/"), other_ca_as_system), std::unexpected(platform::HttpErrorKind::network));
    EXPECT_EQ(status_with(server.url("/"), test_ca_as_system), 200);
}

TEST_F(HttpClientTls, SpeaksNothingOlderThanTls12) {
    struct Case {
        const char* version;
        bool taken;
    };
    for (const Case c : {Case{"1.1", false}, Case{"1.2", true}, Case{"1.3", true}}) {
        SCOPED_TRACE(c.version);
        testing_support::HttpsServer server(folder(std::string("tls-") + c.version), c.version);
        ASSERT_TRUE(server.ready());
        const auto status = status_of(server.url("/"), server.ca_file());
        if (c.taken) {
            EXPECT_EQ(status, 200);
        } else {
            EXPECT_EQ(status, std::unexpected(platform::HttpErrorKind::network));
        }
    }
}

TEST_F(HttpClientTls, TakesOnlyACertificateMeantForAServer) {
    struct Case {
        const char* key_usage;  // empty: none at all
        bool taken;
    };
    for (const Case c : {Case{"", true}, Case{"serverAuth", true}, Case{"clientAuth,serverAuth", true},
                         Case{"clientAuth", false}, Case{"codeSigning", false}}) {
        SCOPED_TRACE(c.key_usage);
        testing_support::HttpsServer server(folder(std::string("eku-") + (*c.key_usage ? c.key_usage : "none")), {},
                                            testing_support::ChainPurposes{c.key_usage, "", ""});
        ASSERT_TRUE(server.ready());
        const auto status = status_of(server.url("/"), server.ca_file());
        if (c.taken) {
            EXPECT_EQ(status, 200);
        } else {
            EXPECT_EQ(status, std::unexpected(platform::HttpErrorKind::network));
        }
    }
}

// An authority limited to other purposes cannot vouch for a server either, whatever the
// server's own certificate says: every certificate up to the trusted one is read.
TEST_F(HttpClientTls, TakesOnlyAChainMeantForServers) {
    struct Case {
        testing_support::ChainPurposes purposes;
        bool taken;
    };
    const Case cases[] = {
        {{"serverAuth", "none", ""}, true},
        {{"serverAuth", "serverAuth", ""}, true},
        {{"serverAuth", "clientAuth,serverAuth", "serverAuth"}, true},
        {{"serverAuth", "clientAuth", ""}, false},
        {{"serverAuth", "none", "clientAuth"}, false},
        {{"serverAuth", "", "emailProtection"}, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("intermediate \"" + c.purposes.intermediate + "\", root \"" + c.purposes.root + "\"");
        testing_support::HttpsServer server(folder("chain-" + std::to_string(index++)), {}, c.purposes);
        ASSERT_TRUE(server.ready());
        const auto status = status_of(server.url("/"), server.ca_file());
        if (c.taken) {
            EXPECT_EQ(status, 200);
        } else {
            EXPECT_EQ(status, std::unexpected(platform::HttpErrorKind::network));
        }
    }
}

}  // namespace
