/*
 * Shows that the lock serves threads in arrival order: the test holds it while six threads queue
 * one at a time, then releases it and reads the order they recorded.
 */
#include "base/ticket_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(TicketLock, ServesWaitersInTheOrderTheyArrived) {
    base::TicketLock lock;
    std::mutex order_mutex;
    std::vector<int> order;
    lock.lock();
    std::vector<std::thread> waiters;
    constexpr int kWaiters = 6;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            std::lock_guard held(lock);
            // The list has its own mutex, so recording does not rely on the lock under test.
            std::lock_guard guard(order_mutex);
            order.push_back(i);
        });
        // The next waiter starts only once this one is queued, so arrival order is known.
        while (lock.waiting() != static_cast<std::uint64_t>(i + 1)) std::this_thread::yield();
    }
    lock.unlock();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(lock.waiting(), 0U);
}

}  // namespace
