#include "runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace runtime {
namespace {

using namespace std::chrono_literals;

// A latch whose wait gives up, so a broken runtime fails a test instead of hanging it.
class Countdown {
public:
    explicit Countdown(int count) : left_(count) {}
    void arrive() {
        std::lock_guard lock(mutex_);
        if (left_ > 0) --left_;
        done_.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, limit, [this] { return left_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int left_;
};

std::string thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Collects log lines for one test and restores standard error afterwards.
class CapturedLog {
public:
    CapturedLog() {
        base::set_log_sink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~CapturedLog() { base::set_log_sink(nullptr); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class RuntimeTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(RuntimeTest, WorkerCountDefaultsToProcessorsButAtLeastTwo) {
    EXPECT_GE(Runtime(clock, 0).worker_count(), 2u);
    EXPECT_EQ(Runtime(clock, 3).worker_count(), 3u);
}

TEST_F(RuntimeTest, RunsEverySpawnedTask) {
    Runtime rt(clock, 4, 8);
    std::atomic<int> ran{0};
    for (int i = 0; i < 1000; ++i) rt.spawn([&] { ++ran; });
    for (int i = 0; i < 100; ++i) rt.spawn_blocking([&] { ++ran; });
    rt.wait_idle();
    EXPECT_EQ(ran, 1100);
    EXPECT_TRUE(rt.idle());
}

TEST_F(RuntimeTest, WaitIdleCoversTasksSpawnedByTasks) {
    Runtime rt(clock, 3, 4);
    std::atomic<int> ran{0};
    // A binary tree of tasks, alternating pools, where each node spawns its
    // children just before returning.
    std::function<void(int)> grow = [&](int depth) {
        ++ran;
        if (depth == 0) return;
        rt.spawn([&, depth] { grow(depth - 1); });
        rt.spawn_blocking([&, depth] { grow(depth - 1); });
    };
    rt.spawn([&] { grow(9); });
    rt.wait_idle();
    EXPECT_EQ(ran, 1023);
    EXPECT_TRUE(rt.idle());
}

TEST_F(RuntimeTest, ThrowingTaskIsLoggedAndTheRuntimeGoesOn) {
    CapturedLog log;
    Runtime rt(clock, 2, 2);
    rt.spawn([] { throw std::runtime_error("boom"); });
    rt.spawn([] { throw 42; });
    rt.spawn_blocking([] { throw std::runtime_error("blocking boom"); });
    rt.wait_idle();

    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i) rt.spawn([&] { ++ran; });
    rt.spawn_blocking([&] { ++ran; });
    rt.wait_idle();
    EXPECT_EQ(ran, 21);

    auto lines = log.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"[runtime] task failed: blocking boom",
                                               "[runtime] task failed: boom",
                                               "[runtime] task failed: unknown exception"}));
}

TEST_F(RuntimeTest, AfterRunsTheTaskOnAWorkerOnceTheClockGetsThere) {
    Runtime rt(clock, 2);
    std::atomic<bool> ran{false};
    std::string ran_on;
    const TimerId id = rt.after(100ms, [&] {
        ran_on = thread_name();
        ran = true;
    });
    EXPECT_NE(id, 0u);

    clock->advance(99ms);
    rt.wait_idle();
    EXPECT_FALSE(ran);
    EXPECT_EQ(clock->pending_timers(), 1u);

    clock->advance(1ms);
    rt.wait_idle();
    EXPECT_TRUE(ran);
    EXPECT_EQ(ran_on, "runtime-worker");
    EXPECT_EQ(clock->pending_timers(), 0u);
    EXPECT_FALSE(rt.cancel(id));
}

// The next period is armed by the clock as the last one falls due, not by the task once
// a worker got to it: a clock asleep towards a later timer never has to be woken for it.
TEST_F(RuntimeTest, EveryArmsTheNextPeriodAsOneFallsDueAndRunsOncePerPeriod) {
    Runtime rt(clock, 2);
    std::atomic<int> runs{0};
    Countdown first_running(1);
    Countdown release(1);
    rt.every(5min, [&] {
        if (++runs == 1) {
            first_running.arrive();
            ASSERT_TRUE(release.wait());
        }
    });
    EXPECT_EQ(clock->pending_timers(), 1u);
    clock->advance(5min - 1ms);
    rt.wait_idle();
    EXPECT_EQ(runs, 0);

    clock->advance(1ms);
    ASSERT_TRUE(first_running.wait());
    EXPECT_EQ(clock->pending_timers(), 1u) << "the next period waits for the task";
    release.arrive();
    rt.wait_idle();

    clock->advance(15min);
    rt.wait_idle();
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(clock->pending_timers(), 1u);
}

TEST_F(RuntimeTest, CancelledTimerNeverRuns) {
    Runtime rt(clock, 2);
    std::atomic<bool> ran{false};
    const TimerId id = rt.after(100ms, [&] { ran = true; });
    EXPECT_TRUE(rt.cancel(id));
    EXPECT_FALSE(rt.cancel(id));
    EXPECT_EQ(clock->pending_timers(), 0u);

    clock->advance(1h);
    rt.wait_idle();
    EXPECT_FALSE(ran);
}

TEST_F(RuntimeTest, BlockingTaskRunsWhileEveryWorkerIsBlocked) {
    Runtime rt(clock, 2);
    Countdown workers_busy(2);
    Countdown release(1);
    for (int i = 0; i < 2; ++i) {
        rt.spawn([&] {
            workers_busy.arrive();
            release.wait();
        });
    }
    ASSERT_TRUE(workers_busy.wait());
    EXPECT_FALSE(rt.idle());

    Countdown blocking_ran(1);
    std::string ran_on;
    rt.spawn_blocking([&] {
        ran_on = thread_name();
        blocking_ran.arrive();
    });
    EXPECT_TRUE(blocking_ran.wait());
    release.arrive();
    rt.wait_idle();
    EXPECT_EQ(ran_on.substr(0, 13), "runtime-block");
}

TEST_F(RuntimeTest, ATaskWaitingOutsideIsNoWorkUntilItsWaitEnds) {
    Runtime rt(clock, 2, 2);
    Countdown waiting(1);
    Countdown release(1);
    std::weak_ptr<OutsideWait> handle;
    std::atomic<bool> finished{false};
    rt.spawn_blocking([&] {
        auto wait = rt.outside_wait();
        handle = wait;
        wait->begin();
        waiting.arrive();
        release.wait();
        finished = true;
    });
    ASSERT_TRUE(waiting.wait());
    rt.wait_idle();  // returns although the task still runs
    EXPECT_TRUE(rt.idle());
    EXPECT_FALSE(finished);

    // Ended from another thread, as a cancel does: the task is work again until it returns.
    auto wait = handle.lock();
    ASSERT_TRUE(wait);
    wait->end();
    wait->end();
    EXPECT_FALSE(rt.idle()) << "ending twice counts once";
    wait->begin();
    EXPECT_FALSE(rt.idle()) << "an ended wait never begins again";
    release.arrive();
    rt.wait_idle();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(rt.idle());
}

TEST_F(RuntimeTest, BlockingPoolGrowsForTasksSubmittedTogether) {
    Runtime rt(clock, 2, 4);
    // Each round's tasks wait for one another, so they only finish when the pool runs
    // them all at once. The second round meets two idle threads from the first and
    // must still start two more.
    for (const int tasks : {2, 4}) {
        Countdown all_running(tasks);
        std::atomic<int> met{0};
        for (int i = 0; i < tasks; ++i) {
            rt.spawn_blocking([&] {
                all_running.arrive();
                if (all_running.wait()) ++met;
            });
        }
        rt.wait_idle();
        EXPECT_EQ(met, tasks) << "round of " << tasks;
    }
}

TEST_F(RuntimeTest, BlockingPoolStaysWithinItsLimit) {
    Runtime rt(clock, 2, 2);
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    int ran = 0;
    for (int i = 0; i < 6; ++i) {
        rt.spawn_blocking([&] {
            std::unique_lock lock(mutex);
            most = std::max(most, ++running);
            changed.notify_all();
            // Holds the thread briefly so that a third one, if the pool wrongly
            // started it, would be seen running alongside.
            changed.wait_for(lock, 20ms, [&] { return running > 2; });
            --running;
            ++ran;
        });
    }
    rt.wait_idle();
    EXPECT_EQ(ran, 6);
    EXPECT_LE(most, 2);
}

TEST_F(RuntimeTest, DestructionFinishesQueuedTasks) {
    std::atomic<int> ran{0};
    {
        Runtime rt(clock, 2, 2);
        for (int i = 0; i < 200; ++i) rt.spawn([&] { ++ran; });
        for (int i = 0; i < 20; ++i) rt.spawn_blocking([&] { ++ran; });
    }
    EXPECT_EQ(ran, 220);
}

TEST_F(RuntimeTest, DestructionWithPendingTimersIsSafe) {
    std::atomic<bool> ran{false};
    {
        Runtime rt(clock, 2);
        rt.after(10ms, [&] { ran = true; });
        rt.after(1h, [&] { ran = true; });
        rt.every(1min, [&] { ran = true; });
    }
    EXPECT_EQ(clock->pending_timers(), 0u);
    clock->advance(2h);
    EXPECT_FALSE(ran);

    // On the real clock the timer thread races the destructor; run under a sanitizer
    // this shows any touch of a runtime that is gone.
    auto real = std::make_shared<SystemClock>();
    for (int i = 0; i < 20; ++i) {
        Runtime rt(real, 2);
        rt.after(0ms, [] {});
        rt.after(1ms, [] {});
        rt.every(1ms, [] {});
    }
}

}  // namespace
}  // namespace runtime
