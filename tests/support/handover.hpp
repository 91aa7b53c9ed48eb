#pragma once
// A value handed from the thread that makes it to the test thread that waits for it.
// It waits on a mutex and a condition variable rather than on a std::future: the
// standard library waits for a future in compiled code the thread sanitizer cannot
// see into, so a test that really had to wait looks to it as if it read the value
// unordered with the thread that wrote it.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace testing_support {

template <typename T>
class Handover {
public:
    // The callback that hands the value over; it may outlive the test's frame.
    std::function<void(T)> giver() const {
        return [state = state_](T value) {
            std::lock_guard lock(state->mutex);
            state->value = std::move(value);
            state->ready.notify_all();
        };
    }

    // Waits for the value and takes it.
    T take() const {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return state_->value.has_value(); });
        T value = std::move(*state_->value);
        state_->value.reset();
        return value;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<T> value;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace testing_support
