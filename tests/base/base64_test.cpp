#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/sha256.hpp"

namespace {

TEST(Base64, PublishedVectorsAndEveryPaddingLength) {
    struct Case {
        std::string input;
        std::string_view encoded;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // The two last letters of the alphabet and bytes with the high bit set.
        {std::string("\xff\xfe\xfd\x00\x10", 5), "//79ABA="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::base64_encode(c.input), c.encoded) << c.input;
    }
}

TEST(Base64, ADigestEncodesAsAContentPolicyNamesIt) {
    EXPECT_EQ(base::base64_encode(base::sha256("abc")), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

}  // namespace
