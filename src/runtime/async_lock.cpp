/*
 * Lock and guards share one State holding the flag and the queue; its mutex is released before a
 * callback runs, so that callback may acquire or release in turn.
 */
#include "runtime/async_lock.hpp"

#include <utility>

namespace runtime {

AsyncLock::AsyncLock() : state_(std::make_shared<State>()) {}

void AsyncLock::acquire(std::function<void(Guard)> on_acquired) {
    {
        std::lock_guard guard(state_->mutex);
        if (state_->held) {
            state_->waiters.push_back(std::move(on_acquired));
            return;
        }
        state_->held = true;
    }
    on_acquired(Guard(state_));
}

AsyncLock::Guard& AsyncLock::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        // Without this the lock held so far would never be handed on.
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

void AsyncLock::Guard::release() {
    // Emptying the guard first makes a second release, or the destructor after one, do nothing.
    auto state = std::move(state_);
    if (!state) return;
    std::function<void(Guard)> next;
    {
        std::lock_guard guard(state->mutex);
        if (state->waiters.empty()) {
            state->held = false;
            return;
        }
        next = std::move(state->waiters.front());
        state->waiters.pop_front();
    }
    // The lock passes straight to the next waiter: it never stands free in between.
    next(Guard(std::move(state)));
}

}  // namespace runtime
