/*
 * Parses the content security policies of the ordinary pages and of the report page and checks
 * what each directive admits. directives() turns a policy text into a map, so the tests compare
 * lists of sources and do not depend on the order of directives. The last test covers
 * url_origin(), which reduces an address to the scheme, host and port form that connect-src takes.
 */
#include "context/page_policy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Directive name -> its sources.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
    // The policy is cut at semicolons and each piece at white space: the first word is the name,
    // the rest its sources in order. Source order therefore matters in the comparisons.
    std::map<std::string, std::vector<std::string>> out;
    std::stringstream parts(policy);
    std::string part;
    while (std::getline(parts, part, ';')) {
        std::stringstream words(part);
        std::string name;
        words >> name;
        std::vector<std::string> sources;
        for (std::string word; words >> word;) sources.push_back(word);
        // A blank piece, as after a closing semicolon, has no name and is dropped. A directive
        // that appears twice keeps its last sources in this map.
        if (!name.empty()) out[name] = sources;
    }
    return out;
}

TEST(PagePolicy, OnlyTheReportPageAdmitsInlineScriptsAndItReachesNothingElse) {
    // The hash is passed with its quotes, in the form the policy needs, and is expected unchanged
    // after 'self'.
    const std::string_view hashes[] = {"'sha256-abc='"};
    const auto pages = directives(context::page_content_security_policy(hashes));
    const auto report = directives(context::report_page_content_security_policy());

    EXPECT_EQ(pages.at("script-src"), (std::vector<std::string>{"'self'", "'sha256-abc='"}));
    // The report's frame is made from srcdoc and so lives under this policy: its
    // scripts may run, but it may fetch, frame, post or embed nothing beyond our origin.
    EXPECT_EQ(report.at("script-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    EXPECT_EQ(report.at("connect-src"), (std::vector<std::string>{"'self'", "blob:"}));
    EXPECT_EQ(report.at("frame-src"), std::vector<std::string>{"'none'"});
    EXPECT_EQ(report.at("form-action"), std::vector<std::string>{"'none'"});
    EXPECT_EQ(report.at("object-src"), std::vector<std::string>{"'none'"});
    EXPECT_EQ(report.at("base-uri"), std::vector<std::string>{"'none'"});
    // Goes over all directives, so one added to the report policy later must also keep to these
    // five sources.
    for (const auto& [name, sources] : report) {
        for (const auto& source : sources) {
            SCOPED_TRACE(name + " " + source);
            // No other host, no scheme-wide web source, no local files.
            EXPECT_TRUE(source == "'self'" || source == "'none'" || source == "'unsafe-inline'" || source == "data:" ||
                        source == "blob:");
        }
    }
}

TEST(PagePolicy, PagesConnectToOurOriginAndExactlyTheConfiguredPeers) {
    const std::string_view hashes[] = {"'sha256-abc='"};
    // The third entry is not a plain origin: pasted in as it stands, its semicolon would end
    // connect-src and begin a script-src that admits everything.
    const std::string origins[] = {"https://api.example.com", "wss://relay.example.com:8443", "https://x.test; script-src *"};
    const auto pages = directives(context::page_content_security_policy(hashes, origins));
    EXPECT_EQ(pages.at("connect-src"),
              (std::vector<std::string>{"'self'", "asset:", "https://api.example.com", "wss://relay.example.com:8443"}));
    // Shows that the third origin was dropped whole and left no trace in another directive.
    EXPECT_EQ(pages.at("script-src"), (std::vector<std::string>{"'self'", "'sha256-abc='"}));
    // Besides the peers, only our own origin and the local media the pet window plays.
    EXPECT_EQ(directives(context::page_content_security_policy(hashes)).at("connect-src"),
              (std::vector<std::string>{"'self'", "asset:"}));
}

TEST(PagePolicy, OriginsOfPeerAddresses) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"https://API.Example.com/api/v1?x=1", "https://api.example.com"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"wss://relay.example.com/socket#f", "wss://relay.example.com"},
        {"WS://[::1]:9000/", "ws://[::1]:9000"},
        {"", std::nullopt},
        {"ftp://example.com", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"https://user:pw@example.com", std::nullopt},
        {"https://example.com;script-src *", std::nullopt},
        {"https://exa mple.com", std::nullopt},
        {"https:///path", std::nullopt},
    };
    for (const auto& [url, origin] : cases) EXPECT_EQ(context::url_origin(url), origin) << url;
}

}  // namespace
