#include "runtime/async_lock.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using runtime::AsyncLock;

TEST(AsyncLock, HandsTheLockToOneWaiterAtATimeInTheOrderTheyAsked) {
    AsyncLock lock;
    std::vector<std::string> order;
    std::vector<AsyncLock::Guard> held(3);
    for (int i = 0; i < 3; ++i) {
        lock.acquire([&, i](AsyncLock::Guard guard) {
            order.push_back("got " + std::to_string(i));
            held[i] = std::move(guard);
        });
    }
    EXPECT_EQ(order, std::vector<std::string>{"got 0"}) << "the free lock is taken at once, the others wait";

    held[0].release();
    EXPECT_EQ(order, (std::vector<std::string>{"got 0", "got 1"}));
    EXPECT_FALSE(held[0]);
    held[0].release();  // letting go twice hands nothing on
    EXPECT_EQ(order.size(), 2U);

    // Dropping the guard lets go too, and the last one frees the lock.
    held[1] = AsyncLock::Guard();
    EXPECT_EQ(order.back(), "got 2");
    held[2].release();
    std::optional<AsyncLock::Guard> again;
    lock.acquire([&](AsyncLock::Guard guard) { again = std::move(guard); });
    EXPECT_TRUE(again && *again);
}

TEST(AsyncLock, AWaiterThatDropsTheLockPassesItOn) {
    AsyncLock lock;
    std::optional<AsyncLock::Guard> first;
    lock.acquire([&](AsyncLock::Guard guard) { first = std::move(guard); });
    int ran = 0;
    // This waiter gives up without keeping the lock, as a request does that fails at once.
    lock.acquire([&](AsyncLock::Guard) { ++ran; });
    std::optional<AsyncLock::Guard> third;
    lock.acquire([&](AsyncLock::Guard guard) { third = std::move(guard); });
    first.reset();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(third && *third);
}

}  // namespace
