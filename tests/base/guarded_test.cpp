/*
 * Checks when base::Guarded hands out its value: lock and try_lock give a holder until the lock is
 * poisoned, by an exception leaving a held section or by an explicit poison call, and
 * lock_ignoring_poison still reaches the data afterwards.
 */
#include "base/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

TEST(Guarded, AFailureInsideTheSectionPoisonsTheLockForGood) {
    base::Guarded<int> value(1);
    try {
        // Declared inside the try block, so unwinding destroys the holder before the checks below
        // lock again.
        auto held = value.lock();
        ASSERT_TRUE(held.has_value());
        **held = 2;
        throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.is_poisoned());
    EXPECT_FALSE(value.lock().has_value());
    EXPECT_FALSE(value.try_lock().has_value());
    // Call sites that ignore the mark still reach the data, with the change made before the failure.
    EXPECT_EQ(*value.lock_ignoring_poison(), 2);
    EXPECT_FALSE(value.lock().has_value()) << "nothing clears the mark";
}

TEST(Guarded, ANormalSectionLeavesTheLockUsableAndOtherLocksAreIndependent) {
    base::Guarded<int> first(1);
    base::Guarded<int> second(10);
    {
        auto held = first.lock();
        ASSERT_TRUE(held.has_value());
        **held += 1;
    }
    second.poison();
    EXPECT_EQ(**first.lock(), 2);
    EXPECT_FALSE(first.is_poisoned());
    EXPECT_FALSE(second.lock().has_value());
}

TEST(Guarded, TryLockAnswersNothingWhileAnotherThreadHoldsIt) {
    base::Guarded<int> value(0);
    auto held = value.lock();
    ASSERT_TRUE(held.has_value());
    // Starts as true, so the test passes only if the thread really stored a refusal.
    bool got = true;
    std::thread other([&] { got = value.try_lock().has_value(); });
    other.join();
    EXPECT_FALSE(got);
}

}  // namespace
