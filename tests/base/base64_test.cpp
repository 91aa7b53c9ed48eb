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

TEST(Base64, DecodeInvertsEncodeForEveryPaddingLength) {
    const std::string inputs[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\xff\xfe\xfd\x00\x10", 5)};
    for (const std::string& input : inputs) {
        const auto decoded = base::base64_decode(base::base64_encode(input));
        ASSERT_TRUE(decoded.has_value()) << input;
        EXPECT_EQ(*decoded, input);
    }
}

TEST(Base64, DecodeRefusesEveryNonCanonicalText) {
    const std::string_view refused[] = {
        "Zg",        // fill missing
        "Zg=",       // fill short
        "Zh==",      // stray bits under the fill
        "Zm9=",      // stray bits under a single fill
        "Z===",      // three fill characters
        "Zg==Zg==",  // fill in the middle
        "Zm9v\n",    // white space
        "Zm-v",      // URL-safe alphabet
        "Zm_v",
        "=m9v",
        "Zm9",
    };
    for (std::string_view text : refused) {
        EXPECT_FALSE(base::base64_decode(text).has_value()) << text;
    }
}

}  // namespace
