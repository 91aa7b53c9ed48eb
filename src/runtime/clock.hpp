#pragma once
// Time for everything that waits: the program runs on SystemClock, tests and the
// headless driver on ManualClock, which only moves when told to.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace runtime {

using Duration = std::chrono::milliseconds;
using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using TimerId = std::uint64_t;

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic reading, for durations.
    virtual Instant now() const = 0;
    // Wall-clock reading, for timestamps.
    virtual WallTime wall_now() const = 0;
    // Calls `fire` once, when `delay` has passed on this clock. SystemClock calls it on
    // its own timer thread, ManualClock inside advance(). `fire` must be short: it
    // normally hands work to the runtime. Ids are never 0.
    virtual TimerId schedule(Duration delay, std::function<void()> fire) = 0;
    // True when the timer was still pending and will now never fire.
    virtual bool cancel(TimerId id) = 0;
};

namespace detail {

// Pending timers ordered by (deadline, id), so equal deadlines keep scheduling order,
// with an index by id so that cancel does not scan. Not synchronised: each clock
// guards its queue with its own mutex.
class TimerQueue {
public:
    TimerId add(Instant deadline, std::function<void()> fire);
    bool cancel(TimerId id);
    // The earliest deadline, if any timer is pending.
    std::optional<Instant> next_deadline() const;
    // Takes out the earliest timer when its deadline is at or before `limit`.
    std::optional<std::pair<Instant, std::function<void()>>> pop_due(Instant limit);
    std::size_t size() const { return timers_.size(); }

private:
    std::map<std::pair<Instant, TimerId>, std::function<void()>> timers_;
    std::map<TimerId, Instant> deadlines_;
    TimerId next_id_ = 1;
};

}  // namespace detail

// The machine's clocks, with one timer thread that sleeps until the next deadline.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    Instant now() const override;
    WallTime wall_now() const override;
    TimerId schedule(Duration delay, std::function<void()> fire) override;
    bool cancel(TimerId id) override;

private:
    // The timer thread owns a share of the state, so a callback that drops the last
    // reference to this clock does not pull the state from under the loop.
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// A clock that stands still until advance() moves it. Timers fire inside advance(),
// on the caller's thread, in deadline order, each seeing now() equal to its deadline.
class ManualClock final : public Clock {
public:
    // Starts at an arbitrary fixed monotonic instant and the given wall time.
    explicit ManualClock(WallTime wall_start = WallTime(std::chrono::milliseconds(1'700'000'000'000)));

    Instant now() const override;
    WallTime wall_now() const override;
    TimerId schedule(Duration delay, std::function<void()> fire) override;
    bool cancel(TimerId id) override;

    // Moves both readings forward by `by`, firing every timer that falls due on the way
    // (also timers scheduled by a firing timer, when they fall within the step).
    void advance(Duration by);
    // Sets the wall reading alone, as a user changing the time does: the monotonic
    // reading stays and no timer fires.
    void set_wall_time(WallTime wall);
    std::size_t pending_timers() const;
    // How many timers have fired so far, so a test can tell a timer that wakes
    // too often from one that waits.
    std::uint64_t fired_timers() const;

private:
    mutable std::mutex mutex_;
    Instant now_;
    WallTime wall_;
    detail::TimerQueue timers_;
    std::uint64_t fired_ = 0;
};

// Milliseconds since 1970-01-01 UTC of a wall reading; 0 before 1970.
std::uint64_t unix_time_ms(WallTime at);

}  // namespace runtime
