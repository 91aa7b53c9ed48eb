#include "shell/opener.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct UrlCase {
    std::string url;
    bool allowed;
};

// Printed with the bytes escaped, since many cases hide control characters.
void PrintTo(const UrlCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.url) << (c.allowed ? " (allowed)" : " (refused)");
}

// Addresses that a browser or mail program should receive, whatever their spelling.
const std::vector<UrlCase> openable = {
    {"http://example.com", true},
    {"https://example.com/path?q=1#top", true},
    {"HTTPS://x", true},
    {"HtTp://x", true},
    {"https://user:pw@example.com:8443/", true},
    {"http://127.0.0.1:8080", true},
    {"https://[::1]:3000/", true},
    {"https://bücher.example/straße", true},
    {"https://x?q", true},
    {"mailto:someone@example.com", true},
    {"MAILTO:someone@example.com?subject=Hi%20there", true},
};

// Everything that could reach a local file, a script, another program or a
// handler that reads the address differently than it is shown.
const std::vector<UrlCase> refused = {
    {"", false},
    {"/x", false},
    {"x", false},
    {"example.com", false},
    {"//example.com", false},
    {"file:///etc/passwd", false},
    {"javascript:alert(1)", false},
    {"data:text/html,<script>alert(1)</script>", false},
    {"ftp://x", false},
    {"httpx://x", false},
    {"https", false},
    {"https:", false},
    {"https://", false},
    {"https:///path", false},
    {"https://?q", false},
    {"https://user@", false},
    {"https://user@/path", false},
    {"http:x", false},
    {"http:/x", false},
    {"http://x:port", false},
    {"http://[::1", false},
    {"http://[]", false},
    {"http://a b", false},
    {"https://x/a b", false},
    {" https://x", false},
    {"https://x ", false},
    {"https://x\t", false},
    {"https://x\n", false},
    {"https://x/\r\nHost: y", false},
    {std::string("https://x/\0y", 11), false},
    {"https://x/\x7f", false},
    {"https://x/\xc2\x85", false},           // next line
    {"https://x/\xc2\xa0", false},           // no-break space
    {"https://x/\xe2\x80\xae", false},       // right-to-left override
    {"https://x/\xe2\x80\x8b", false},       // zero width space
    {"https://x/\xff", false},               // not UTF-8
    {"https://x/\xc0\xaf", false},           // overlong slash
    {"https://x\\@y/", false},
    {"mailto x@y", false},
    {"mailto:x@y z", false},
};

class OpenerUrlCheck : public testing::TestWithParam<UrlCase> {};

TEST_P(OpenerUrlCheck, AllowsOnlyWebAndMailAddresses) {
    const auto& [url, allowed] = GetParam();
    const auto checked = shell::check_openable_url(url);
    if (allowed) {
        EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
        ASSERT_FALSE(checked.has_value()) << "accepted: " << url;
        EXPECT_EQ(checked.error(), "Not allowed to open url " + url);
    }
}

// "3_https_example_com": the case's place in its table, then the address in letters and digits.
std::string readable_name(const testing::TestParamInfo<UrlCase>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (unsigned char c : info.param.url.substr(0, 40)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) {
            name += static_cast<char>(c);
        } else if (name.back() != '_') {
            name += '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Openable, OpenerUrlCheck, testing::ValuesIn(openable), readable_name);
INSTANTIATE_TEST_SUITE_P(Refused, OpenerUrlCheck, testing::ValuesIn(refused), readable_name);

}  // namespace
