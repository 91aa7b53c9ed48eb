#pragma once
// The task runtime: a fixed set of worker threads for short tasks, a pool for
// blocking work (file and network I/O, child processes), and timers on a Clock.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/clock.hpp"

namespace runtime {

class Runtime;

// A task's wait on something outside the program: a person answering in a browser.
// From begin() the task is no work of the program's, so wait_idle() and idle()
// report quiet and whoever waits for quiet (the headless driver) goes on. The wait
// ends with end(), from any thread and any number of times, or when it is
// destroyed; the task counts as work again from then until it returns, and a wait
// ended before it began never begins. Hold it only inside a task of the runtime
// that made it.
class OutsideWait {
public:
    ~OutsideWait() { end(); }
    OutsideWait(const OutsideWait&) = delete;
    OutsideWait& operator=(const OutsideWait&) = delete;
    void begin();
    void end();

private:
    friend class Runtime;
    enum class Phase { Fresh, Waiting, Ended };
    explicit OutsideWait(Runtime& runtime) : runtime_(runtime) {}
    Runtime& runtime_;
    Phase phase_ = Phase::Fresh;  // guarded by the runtime's lock
};

class Runtime {
public:
    // `workers` 0 means one per processor (at least 2). The blocking pool starts empty,
    // grows up to `max_blocking` threads and lets idle ones go after a while.
    explicit Runtime(std::shared_ptr<Clock> clock, std::size_t workers = 0,
                     std::size_t max_blocking = 64);
    // Stops accepting work, lets queued tasks finish, joins every thread.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on a worker. A task that throws is caught and logged; the runtime goes on.
    void spawn(std::function<void()> task);
    // Runs `task` on the blocking pool.
    void spawn_blocking(std::function<void()> task);
    // Runs `task` on a worker once `delay` has passed on the runtime's clock.
    TimerId after(Duration delay, std::function<void()> task);
    // Runs `task` on a worker every `period` on the runtime's clock, for as long as the
    // runtime lives. The next period is armed as the current one falls due, on the
    // clock's own thread, so the clock never has to be woken to hear of it.
    void every(Duration period, std::function<void()> task);
    bool cancel(TimerId id);

    Clock& clock() { return *clock_; }
    std::size_t worker_count() const { return workers_.size(); }

    // A wait of the calling task on the world outside the program, not yet begun: the
    // task can first arrange for whoever may end it.
    std::shared_ptr<OutsideWait> outside_wait();

    // Blocks until no spawned task is queued or running (timers not yet due and tasks
    // in an OutsideWait do not count). Tests and the headless driver use it to wait for quiet.
    void wait_idle();
    // True when no spawned task is queued or running, OutsideWaits aside.
    bool idle() const;
    // How many tasks were ever spawned; with idle() it tells tests that nothing new started.
    std::uint64_t spawned_count() const;

private:
    friend class OutsideWait;
    // Shared with every timer callback of this runtime, so a timer that fires after
    // the runtime is gone finds it marked dead instead of touching freed memory.
    struct TimerGate;

    void worker_loop();
    void blocking_loop();
    // Takes one queued task off `queue` and runs it; the caller holds `lock`.
    void run_one(std::unique_lock<std::mutex>& lock, std::deque<std::function<void()>>& queue);
    // Joins blocking threads that left after idling. Called without the lock.
    void reap_blocking();

    std::shared_ptr<Clock> clock_;
    std::shared_ptr<TimerGate> gate_;
    std::vector<std::thread> workers_;
    std::size_t max_blocking_;

    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable blocking_ready_;
    std::condition_variable quiet_;
    std::deque<std::function<void()>> queue_;
    std::deque<std::function<void()>> blocking_queue_;
    // Tasks queued or running on either pool, counted from spawn until they return,
    // so a task that spawns another never lets the count touch zero in between.
    std::size_t pending_ = 0;
    // Tasks among those that wait on the world outside (OutsideWait).
    std::size_t waiting_outside_ = 0;
    std::uint64_t spawned_ = 0;
    std::map<std::thread::id, std::thread> blocking_threads_;
    std::size_t blocking_idle_ = 0;
    // Blocking threads that left after idling, waiting to be joined.
    std::vector<std::thread> retired_blocking_;
    bool stopping_ = false;
};

}  // namespace runtime
