#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const std::array<unsigned char, 32>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

// The standard's own examples: sign-in's PKCE challenges and nonce digests must match what
// the identity provider computes.
TEST(Sha256Digest, MatchesTheStandardVectors) {
    EXPECT_EQ(hex(platform::sha256_digest("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(platform::sha256_digest("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(platform::sha256_digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(SecureRandomBytes, GivesTheCountAskedForAndNeverTheSameDrawTwice) {
    auto first = platform::secure_random_bytes(32);
    auto second = platform::secure_random_bytes(32);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(first->size(), 32u);
    EXPECT_NE(*first, *second);
    auto none = platform::secure_random_bytes(0);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

}  // namespace
