#pragma once
// A lock for work that waits without holding a thread: one holder at a time, the
// others queued in the order they asked and handed the lock as it is let go.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace runtime {

class AsyncLock {
    struct State;

public:
    // The lock held: letting go of the guard (or destroying it) hands the lock on.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        explicit operator bool() const { return state_ != nullptr; }
        void release();

    private:
        friend class AsyncLock;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    AsyncLock();

    // Calls `on_acquired` with the lock: at once when it is free, otherwise on the
    // thread that lets it go, so a waiter that has much to do should hand that work
    // to its own thread.
    void acquire(std::function<void(Guard)> on_acquired);

private:
    struct State {
        std::mutex mutex;
        bool held = false;
        std::deque<std::function<void(Guard)>> waiters;
    };
    std::shared_ptr<State> state_;
};

}  // namespace runtime
