/*
 * Checks a manual clock that moves only when told to, a system clock that fires callbacks on a
 * thread of its own, and the conversion of wall time to Unix milliseconds. The manual tests
 * schedule callbacks made by record(), advance the clock and compare the fixture's shared list of
 * firings exactly. The system clock tests run in real time, so they wait on promises with a
 * generous limit and check order or lower bounds, not exact times. For both clocks, cancel() must
 * succeed only while the timer is still pending.
 */
#include "runtime/clock.hpp"

#include <gtest/gtest.h>

#include "support/thread_wakeups.hpp"

#include <atomic>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace runtime {
namespace {

using namespace std::chrono_literals;

// What a timer saw when it fired: its name and how far the clock had moved.
struct Firing {
    std::string name;
    // Measured from the fixture's start, so it adds up over several advance() calls.
    Duration at;
    bool operator==(const Firing&) const = default;
};

void PrintTo(const Firing& firing, std::ostream* out) { *out << firing.name << "@" << firing.at.count(); }

class ManualClockTest : public ::testing::Test {
protected:
    // Returns a callback that logs the time the clock shows while it fires. That is the timer's
    // own deadline, not the end of the step: a 10 ms timer fired by advance(25ms) is logged at 10
    // ms.
    std::function<void()> record(std::string name) {
        return [this, name = std::move(name)] {
            const auto elapsed = clock.now() - start;
            fired.push_back({name, std::chrono::duration_cast<Duration>(elapsed)});
            // Wall time moves in step with the monotonic reading.
            EXPECT_EQ(clock.wall_now() - wall_start, elapsed) << name;
        };
    }

    // Must stay declared before start and wall_start, because members are initialised in
    // declaration order and both read the clock.
    ManualClock clock;
    const Instant start = clock.now();
    const WallTime wall_start = clock.wall_now();
    std::vector<Firing> fired;
};

TEST_F(ManualClockTest, FiresDueTimersInDeadlineOrderWithTiesInSchedulingOrder) {
    clock.schedule(30ms, record("c"));
    clock.schedule(10ms, record("a1"));
    clock.schedule(20ms, record("b"));
    clock.schedule(10ms, record("a2"));
    clock.schedule(26ms, record("late"));
    clock.schedule(0ms, record("now"));

    // A step of zero length still fires what is already due.
    clock.advance(0ms);
    EXPECT_EQ(fired, (std::vector<Firing>{{"now", 0ms}}));

    // Stops one millisecond short of "late" at 26 ms, which leaves that timer and "c" pending.
    clock.advance(25ms);
    EXPECT_EQ(fired, (std::vector<Firing>{{"now", 0ms}, {"a1", 10ms}, {"a2", 10ms}, {"b", 20ms}}));
    EXPECT_EQ(clock.now() - start, 25ms);
    EXPECT_EQ(clock.wall_now() - wall_start, 25ms);
    EXPECT_EQ(clock.pending_timers(), 2u);

    // 25 + 5 reaches 30 ms exactly, and a deadline equal to the new time counts as due. "late"
    // goes first by its deadline although it was scheduled after "c".
    clock.advance(5ms);
    EXPECT_EQ(fired.size(), 6u);
    EXPECT_EQ(fired[4], (Firing{"late", 26ms}));
    EXPECT_EQ(fired[5], (Firing{"c", 30ms}));
    EXPECT_EQ(clock.pending_timers(), 0u);
}

TEST_F(ManualClockTest, TimersScheduledWhileFiringJoinTheSameStep) {
    clock.schedule(10ms, [this] {
        record("parent")();
        // Delays count from the parent's 10 ms, not from the end of the step at 25 ms. This one is
        // due at 10 ms too but was scheduled after "tie", so it fires behind it.
        clock.schedule(0ms, record("child+0"));
        // 10 + 5 = 15 ties with "older@15", which was scheduled first and so goes first.
        clock.schedule(5ms, record("child+5"));
        // 10 + 20 = 30 lies past the step's end at 25 ms, so this one waits for the next advance.
        clock.schedule(20ms, record("child+20"));
    });
    clock.schedule(10ms, record("tie"));
    clock.schedule(15ms, record("older@15"));

    clock.advance(25ms);
    EXPECT_EQ(fired, (std::vector<Firing>{{"parent", 10ms},
                                          {"tie", 10ms},
                                          {"child+0", 10ms},
                                          {"older@15", 15ms},
                                          {"child+5", 15ms}}));
    EXPECT_EQ(clock.pending_timers(), 1u);

    clock.advance(5ms);
    EXPECT_EQ(fired.back(), (Firing{"child+20", 30ms}));
}

TEST_F(ManualClockTest, CancelStopsPendingTimersOnly) {
    const TimerId kept = clock.schedule(10ms, record("kept"));
    const TimerId dropped = clock.schedule(10ms, record("dropped"));
    // Declared ahead of the callback, which captures both ids by reference and reads them only
    // when it fires, after they have been assigned.
    TimerId victim = 0;
    TimerId self = 0;
    // Starts as true so that finding it false at the end proves the callback ran and its own
    // cancel was refused.
    bool self_cancel = true;
    self = clock.schedule(20ms, [&] {
        self_cancel = clock.cancel(self);
        EXPECT_TRUE(clock.cancel(victim));  // falls due later in this very step
    });
    victim = clock.schedule(30ms, record("victim"));

    EXPECT_NE(kept, 0u);
    EXPECT_NE(dropped, 0u);
    EXPECT_NE(kept, dropped);
    EXPECT_NE(self, victim);

    EXPECT_TRUE(clock.cancel(dropped));
    EXPECT_FALSE(clock.cancel(dropped));
    // Zero is never a timer's id, so it can stand for no timer; cancelling it or an id not handed
    // out is harmless and answers false.
    EXPECT_FALSE(clock.cancel(0));
    EXPECT_FALSE(clock.cancel(victim + 100));

    clock.advance(1h);
    EXPECT_EQ(fired, (std::vector<Firing>{{"kept", 10ms}}));
    EXPECT_FALSE(self_cancel) << "a firing timer is no longer pending";
    EXPECT_FALSE(clock.cancel(kept));
    EXPECT_EQ(clock.pending_timers(), 0u);
}

TEST(UnixTimeTest, CountsMillisecondsSince1970AndClampsEarlierTimes) {
    struct Case {
        WallTime at;
        std::uint64_t expected;
    };
    // Parts of a millisecond are cut off, not rounded: 5 ms and 999 µs give 5. Times before 1970
    // give 0, since the unsigned result cannot hold a negative count.
    const Case cases[] = {
        {WallTime{}, 0},
        {WallTime(1'700'000'000'123ms), 1'700'000'000'123},
        {WallTime(5ms + std::chrono::microseconds(999)), 5},
        {WallTime(-1ms), 0},
        {WallTime(-std::chrono::hours(24 * 365)), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unix_time_ms(c.at), c.expected) << c.at.time_since_epoch().count();
    }

    // A manual clock starts at a fixed wall time, so the expected values can be written out.
    ManualClock clock;
    EXPECT_EQ(unix_time_ms(clock.wall_now()), 1'700'000'000'000u);
    clock.advance(1500ms);
    EXPECT_EQ(unix_time_ms(clock.wall_now()), 1'700'000'001'500u);
}

TEST(SystemClockTest, FiresOnItsThreadAfterTheDelayEvenBehindALaterTimer) {
    SystemClock clock;
    clock.schedule(std::chrono::hours(1), [] { ADD_FAILURE() << "fired an hour early"; });
    // Lets the loop fall asleep towards the hour, so the short timer has to wake it.
    // Were the loop slower than that, the test would still pass, only prove less.
    std::this_thread::sleep_for(20ms);
    std::promise<std::thread::id> fired;
    // Read before scheduling, so the time measured covers the whole delay and the lower bound
    // below holds.
    const Instant start = clock.now();
    clock.schedule(20ms, [&] { fired.set_value(std::this_thread::get_id()); });

    auto result = fired.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_GE(clock.now() - start, 20ms);
    EXPECT_NE(result.get(), std::this_thread::get_id());
}

// An idle program keeps timers a day off; a new one due later than the one the loop
// sleeps towards must not wake it, while one due sooner still does.
TEST(SystemClockTest, OnlyASoonerTimerWakesTheSleepingTimerThread) {
    SystemClock clock;
    clock.schedule(std::chrono::hours(1), [] { ADD_FAILURE() << "fired an hour early"; });
    // Only compared with later readings: the same figure means that the thread has not run in
    // between.
    const auto asleep = testing_support::runs_once_asleep("runtime-timer", 1);
    ASSERT_TRUE(asleep);
    // Even the one-hour timer is later than the first, because the clock has moved on since that
    // was scheduled.
    for (const auto later : {std::chrono::hours(1), std::chrono::hours(2), std::chrono::hours(24)}) {
        clock.schedule(later, [] { ADD_FAILURE() << "fired hours early"; });
    }
    EXPECT_EQ(testing_support::runs_once_asleep("runtime-timer", 1), asleep) << "woken by later timers";

    std::promise<void> fired;
    clock.schedule(1ms, [&] { fired.set_value(); });
    ASSERT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);
    const auto after_firing = testing_support::runs_once_asleep("runtime-timer", 1);
    ASSERT_TRUE(after_firing);
    EXPECT_GT(*after_firing, *asleep);
}

TEST(SystemClockTest, CancelledTimerNeverFires) {
    SystemClock clock;
    std::atomic<bool> cancelled_fired{false};
    const TimerId id = clock.schedule(20ms, [&] { cancelled_fired = true; });
    ASSERT_TRUE(clock.cancel(id));
    EXPECT_FALSE(clock.cancel(id));

    // Deadlines fire in order, so once this later one has fired the cancelled one
    // would have too.
    std::promise<void> later;
    clock.schedule(40ms, [&] { later.set_value(); });
    ASSERT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(cancelled_fired);
}

TEST(SystemClockTest, DestructionWithPendingTimersOrFromItsOwnCallbackIsSafe) {
    {
        SystemClock clock;
        // Leaving the scope must neither wait out the hour nor fire the callback.
        clock.schedule(std::chrono::hours(1), [] { ADD_FAILURE() << "fired after destruction"; });
    }

    auto clock = std::make_shared<SystemClock>();
    // Taken before the shared pointer is moved into the callback, because clock is empty from then
    // on.
    SystemClock* raw = clock.get();
    std::promise<void> scheduled;
    std::promise<void> done;
    // The callback owns the last reference, so the clock goes away on its own thread.
    raw->schedule(1ms, [owned = std::move(clock), wait = scheduled.get_future().share(), &done]() mutable {
        wait.wait();  // schedule() is done with the clock
        owned.reset();
        // Set only after reset() has returned, so a ready future proves that the destructor
        // finished on the timer thread.
        done.set_value();
    });
    // Lets the callback go on only once schedule() has returned; otherwise a quick timer could
    // destroy the clock while that call was still using it.
    scheduled.set_value();
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace runtime
