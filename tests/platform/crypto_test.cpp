/*
 * Checks that a random draw has the requested length, that two draws differ, and that asking for
 * zero bytes succeeds with an empty result.
 */
#include "platform/crypto.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SecureRandomBytes, GivesTheCountAskedForAndNeverTheSameDrawTwice) {
    auto first = platform::secure_random_bytes(32);
    auto second = platform::secure_random_bytes(32);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(first->size(), 32u);
    // Equal 32-byte draws have a chance of about 1 in 2^256, so this does not fail by luck.
    EXPECT_NE(*first, *second);
    auto none = platform::secure_random_bytes(0);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

}  // namespace
