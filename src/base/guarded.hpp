#pragma once
// A value and the mutex that guards it. A section that unwinds by exception
// while holding the lock marks it poisoned for the life of the process; later
// lockers still reach the data but are told, so each call site can pick its
// own handling (answer an error, log and skip, or stop).
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace base {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
public:
    class Lock {
    public:
        Lock(Guarded& owner, std::unique_lock<std::mutex> lock)
            : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        Lock(Lock&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
                owner_->poisoned_.store(true);
            }
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    // Blocks until the lock is free. Answers nothing when the lock is poisoned.
    std::optional<Lock> lock() {
        Lock held(*this, std::unique_lock<std::mutex>(mutex_));
        if (poisoned_.load()) return std::nullopt;
        return std::optional<Lock>(std::move(held));
    }

    // Takes the lock whether or not it is poisoned, for call sites that ignore the mark.
    Lock lock_ignoring_poison() { return Lock(*this, std::unique_lock<std::mutex>(mutex_)); }

    // Answers nothing when the lock is busy or poisoned.
    std::optional<Lock> try_lock() {
        std::unique_lock<std::mutex> raw(mutex_, std::try_to_lock);
        if (!raw.owns_lock() || poisoned_.load()) return std::nullopt;
        return std::optional<Lock>(Lock(*this, std::move(raw)));
    }

    bool is_poisoned() const { return poisoned_.load(); }

    // For tests and for code that emulates a failure inside the section.
    void poison() { poisoned_.store(true); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

// A lock that guards no data: it only serialises multi-step changes of other parts.
struct WriterToken {};
using WriterLock = Guarded<WriterToken>;

}  // namespace base
