#include "platform/secret_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The same behaviour of every keyring: kept per account, replaced, forgotten.
void keeps_reads_and_forgets(platform::SecretStore& store) {
    ASSERT_TRUE(store.erase("acct-1")) << "forgetting what was never kept is no failure";
    auto none = store.read("acct-1");
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());

    auto written = store.write("acct-1", "first");
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(store.write("acct-2", "other"));
    ASSERT_TRUE(store.write("acct-1", "second"));
    EXPECT_EQ(store.read("acct-1")->value_or(""), "second");
    EXPECT_EQ(store.read("acct-2")->value_or(""), "other");

    ASSERT_TRUE(store.erase("acct-1"));
    EXPECT_FALSE(store.read("acct-1")->has_value());
    EXPECT_EQ(store.read("acct-2")->value_or(""), "other");
    ASSERT_TRUE(store.erase("acct-2"));
}

TEST(MemorySecretStore, KeepsReadsAndForgets) {
    platform::MemorySecretStore store;
    keeps_reads_and_forgets(store);
}

TEST(MemorySecretStore, WithoutAKeyringEveryCallFails) {
    platform::MemorySecretStore store(false);
    EXPECT_FALSE(store.read("acct-1"));
    EXPECT_FALSE(store.write("acct-1", "x"));
    EXPECT_FALSE(store.erase("acct-1"));
}

// The desktop's keyring through a real Secret Service. It runs where the test's script
// started one on a private session bus (tests/support/with_secret_service.sh).
TEST(DesktopSecretStore, KeepsReadsAndForgetsThroughTheSecretService) {
    if (!std::getenv("PEMBLY_SECRET_SERVICE_RUNNING")) GTEST_SKIP() << "no private Secret Service was started";
    auto store = platform::desktop_secret_store("test sign-in");
    keeps_reads_and_forgets(*store);
}

// A session bus with no Secret Service on it: the calls fail, and say there is no keyring.
TEST(DesktopSecretStore, ABusWithoutASecretServiceIsNoKeyring) {
    if (!std::getenv("PEMBLY_SECRET_SERVICE_ABSENT")) GTEST_SKIP() << "no bare session bus was started";
    auto store = platform::desktop_secret_store("test sign-in");
    auto read = store->read("acct-1");
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("no keyring is available"), std::string::npos) << read.error();
    EXPECT_FALSE(store->write("acct-1", "x"));
}

}  // namespace
