#include "runtime/clock.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <string>

#include "base/log.hpp"

namespace runtime {
namespace {

// A timer callback runs on a thread that has nothing above it to catch for it.
void fire_guarded(std::function<void()>& fire) {
    try {
        fire();
    } catch (const std::exception& error) {
        base::log_line("clock", std::string("timer failed: ") + error.what());
    } catch (...) {
        base::log_line("clock", "timer failed: unknown exception");
    }
}

Duration not_negative(Duration delay) { return std::max(delay, Duration::zero()); }

}  // namespace

// ---- TimerQueue ----

namespace detail {

TimerId TimerQueue::add(Instant deadline, std::function<void()> fire) {
    const TimerId id = next_id_++;
    timers_.emplace(std::pair(deadline, id), std::move(fire));
    deadlines_.emplace(id, deadline);
    return id;
}

bool TimerQueue::cancel(TimerId id) {
    const auto found = deadlines_.find(id);
    if (found == deadlines_.end()) return false;
    timers_.erase(std::pair(found->second, id));
    deadlines_.erase(found);
    return true;
}

std::optional<Instant> TimerQueue::next_deadline() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
}

std::optional<std::pair<Instant, std::function<void()>>> TimerQueue::pop_due(Instant limit) {
    if (timers_.empty() || timers_.begin()->first.first > limit) return std::nullopt;
    const auto first = timers_.begin();
    const auto [deadline, id] = first->first;
    std::function<void()> fire = std::move(first->second);
    timers_.erase(first);
    deadlines_.erase(id);
    return std::pair(deadline, std::move(fire));
}

}  // namespace detail

// ---- SystemClock ----

struct SystemClock::State {
    std::mutex mutex;
    std::condition_variable wake;
    detail::TimerQueue timers;
    // The deadline the loop sleeps towards (max: none), or nothing while it is awake.
    // A new timer wakes it only when it falls due before that: otherwise the loop
    // reads the queue again at its deadline, or when it is done firing.
    std::optional<Instant> asleep_until;
    bool stopping = false;
};

SystemClock::SystemClock() : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_] {
        pthread_setname_np(pthread_self(), "runtime-timer");
        std::unique_lock lock(state->mutex);
        while (!state->stopping) {
            const auto next = state->timers.next_deadline();
            if (!next) {
                state->asleep_until = Instant::max();
                state->wake.wait(lock);
                state->asleep_until.reset();
                continue;
            }
            if (std::chrono::steady_clock::now() < *next) {
                // An earlier new timer or the destructor may cut the sleep short;
                // either way the queue is read again.
                state->asleep_until = *next;
                state->wake.wait_until(lock, *next);
                state->asleep_until.reset();
                continue;
            }
            auto due = state->timers.pop_due(*next);
            lock.unlock();
            fire_guarded(due->second);
            // The callback may own the last reference to something that schedules
            // here; let it go before the lock is taken again.
            due.reset();
            lock.lock();
        }
    });
}

SystemClock::~SystemClock() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Destroyed from one of its own callbacks: the loop holds its own share of
        // the state and ends by itself once the callback returns.
        thread_.detach();
    } else {
        thread_.join();
    }
}

Instant SystemClock::now() const { return std::chrono::steady_clock::now(); }

WallTime SystemClock::wall_now() const { return std::chrono::system_clock::now(); }

TimerId SystemClock::schedule(Duration delay, std::function<void()> fire) {
    const Instant deadline = now() + not_negative(delay);
    TimerId id = 0;
    bool sooner = false;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->timers.add(deadline, std::move(fire));
        sooner = state_->asleep_until && deadline < *state_->asleep_until;
        // Said once: a second timer before the loop has woken needs no second call.
        if (sooner) state_->asleep_until.reset();
    }
    if (sooner) state_->wake.notify_one();
    return id;
}

bool SystemClock::cancel(TimerId id) {
    std::lock_guard lock(state_->mutex);
    // No wake-up needed: a loop sleeping towards a cancelled deadline finds nothing
    // due when it wakes and sleeps again.
    return state_->timers.cancel(id);
}

// ---- ManualClock ----

ManualClock::ManualClock(WallTime wall_start)
    : now_(Instant(std::chrono::hours(24))), wall_(wall_start) {}

Instant ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

WallTime ManualClock::wall_now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

TimerId ManualClock::schedule(Duration delay, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    return timers_.add(now_ + not_negative(delay), std::move(fire));
}

bool ManualClock::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    return timers_.cancel(id);
}

void ManualClock::advance(Duration by) {
    // Both readings move together so that wall time stays a fixed offset from now().
    const auto move_to = [this](Instant at) {
        if (at <= now_) return;
        wall_ += std::chrono::duration_cast<WallTime::duration>(at - now_);
        now_ = at;
    };
    std::unique_lock lock(mutex_);
    const Instant target = now_ + not_negative(by);
    while (auto due = timers_.pop_due(target)) {
        move_to(due->first);
        ++fired_;
        lock.unlock();
        // Without the lock, so the callback can read the clock and schedule or cancel.
        fire_guarded(due->second);
        due.reset();
        lock.lock();
    }
    move_to(target);
}

void ManualClock::set_wall_time(WallTime wall) {
    std::lock_guard guard(mutex_);
    wall_ = wall;
}

std::size_t ManualClock::pending_timers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

std::uint64_t ManualClock::fired_timers() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

// ---- wall time ----

std::uint64_t unix_time_ms(WallTime at) {
    // system_clock counts from 1970-01-01 UTC.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace runtime
