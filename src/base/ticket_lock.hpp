#pragma once
// A lock that serves its callers in the order they asked for it (a plain mutex
// lets a late caller overtake one that has waited all along).
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace base {

class TicketLock {
public:
    void lock() {
        std::unique_lock guard(mutex_);
        const std::uint64_t mine = next_ticket_++;
        turn_.wait(guard, [&] { return serving_ == mine; });
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }
    // Callers that asked and are not yet served (the holder excluded).
    std::uint64_t waiting() const {
        std::lock_guard guard(mutex_);
        const std::uint64_t taken = next_ticket_ - serving_;
        return taken == 0 ? 0 : taken - 1;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace base
