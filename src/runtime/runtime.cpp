#include "runtime/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <set>
#include <string>
#include <system_error>

#include "base/log.hpp"

namespace runtime {
namespace {

// Real time, not clock time: it only bounds how long a spare thread lingers.
constexpr auto kBlockingIdleLimit = std::chrono::seconds(30);

// Names show in debuggers and `top -H`; the kernel keeps at most 15 characters.
constexpr const char* kWorkerName = "runtime-worker";
constexpr const char* kBlockingName = "runtime-blockin";

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

void run_guarded(std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& error) {
        base::log_line("runtime", std::string("task failed: ") + error.what());
    } catch (...) {
        base::log_line("runtime", "task failed: unknown exception");
    }
}

std::size_t worker_target(std::size_t requested) {
    if (requested != 0) return requested;
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

struct Runtime::TimerGate {
    std::mutex mutex;
    // Null once the runtime has started to go away.
    Runtime* owner = nullptr;
    // Timers scheduled and neither fired nor cancelled, to be cancelled at shutdown.
    std::set<TimerId> pending;
};

Runtime::Runtime(std::shared_ptr<Clock> clock, std::size_t workers, std::size_t max_blocking)
    : clock_(std::move(clock)), gate_(std::make_shared<TimerGate>()),
      max_blocking_(std::max<std::size_t>(1, max_blocking)) {
    gate_->owner = this;
    const std::size_t target = worker_target(workers);
    workers_.reserve(target);
    try {
        for (std::size_t i = 0; i < target; ++i) workers_.emplace_back([this] { worker_loop(); });
    } catch (const std::system_error& error) {
        base::log_line("runtime", std::string("cannot start worker thread: ") + error.what());
    }
}

Runtime::~Runtime() {
    std::set<TimerId> timers;
    {
        std::lock_guard lock(gate_->mutex);
        gate_->owner = nullptr;
        timers.swap(gate_->pending);
    }
    // Keeps the clock from holding on to tasks that would never run.
    for (const TimerId id : timers) clock_->cancel(id);

    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    blocking_ready_.notify_all();
    for (auto& worker : workers_) worker.join();

    // No blocking thread starts once stopping_ is set, so these are all there are.
    std::map<std::thread::id, std::thread> blocking;
    std::vector<std::thread> retired;
    {
        std::lock_guard lock(mutex_);
        blocking.swap(blocking_threads_);
        retired.swap(retired_blocking_);
    }
    for (auto& [id, thread] : blocking) thread.join();
    for (auto& thread : retired) thread.join();
}

void Runtime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        ++pending_;
        ++spawned_;
        queue_.push_back(std::move(task));
    }
    work_ready_.notify_one();
}

void Runtime::spawn_blocking(std::function<void()> task) {
    reap_blocking();
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    ++pending_;
    ++spawned_;
    blocking_queue_.push_back(std::move(task));
    // Idle threads already woken but not yet running still count as idle, so compare
    // against the whole queue: two quick submissions with one idle thread start one more.
    if (blocking_queue_.size() > blocking_idle_ && blocking_threads_.size() < max_blocking_) {
        try {
            std::thread thread([this] { blocking_loop(); });
            const auto id = thread.get_id();
            blocking_threads_.emplace(id, std::move(thread));
        } catch (const std::system_error& error) {
            base::log_line("runtime", std::string("cannot start blocking thread: ") + error.what());
            if (blocking_threads_.empty()) {
                // Nobody would ever pick it up; a worker is better than never.
                queue_.push_back(std::move(blocking_queue_.back()));
                blocking_queue_.pop_back();
                work_ready_.notify_one();
                return;
            }
        }
    }
    blocking_ready_.notify_one();
}

TimerId Runtime::after(Duration delay, std::function<void()> task) {
    const auto gate = gate_;
    // The fire callback learns its own id through this slot. It cannot read it before
    // the gate is released below, because it takes the gate first.
    auto slot = std::make_shared<TimerId>(0);
    std::lock_guard lock(gate->mutex);
    if (gate->owner == nullptr) return 0;
    const TimerId id = clock_->schedule(delay, [gate, slot, task = std::move(task)]() mutable {
        std::function<void()> job = std::move(task);
        std::lock_guard fire_lock(gate->mutex);
        gate->pending.erase(*slot);
        // A live owner has not set stopping_ yet (the destructor clears owner first),
        // so spawn accepts the job.
        if (gate->owner != nullptr) gate->owner->spawn(std::move(job));
    });
    *slot = id;
    gate->pending.insert(id);
    return id;
}

void Runtime::every(Duration period, std::function<void()> task) {
    // One schedule for the first period; each firing schedules the next before it hands
    // its copy of the task to a worker. The next one is armed even when a worker is
    // still busy with the last.
    struct Repeat {
        std::weak_ptr<TimerGate> gate;
        Duration period;
        std::function<void()> task;
        static void arm(const std::shared_ptr<Repeat>& repeat, TimerGate& held, Clock& clock) {
            // The id is known only once schedule returns; the callback takes the gate first.
            auto slot = std::make_shared<TimerId>(0);
            *slot = clock.schedule(repeat->period, [repeat, slot] {
                const auto gate = repeat->gate.lock();
                if (!gate) return;
                std::lock_guard fire_lock(gate->mutex);
                gate->pending.erase(*slot);
                if (gate->owner == nullptr) return;
                arm(repeat, *gate, *gate->owner->clock_);
                gate->owner->spawn(repeat->task);
            });
            held.pending.insert(*slot);
        }
    };
    // A period of nothing would fall due again inside its own firing, for ever.
    const Duration step = std::max(period, Duration(1));
    auto repeat = std::make_shared<Repeat>(Repeat{gate_, step, std::move(task)});
    std::lock_guard lock(gate_->mutex);
    if (gate_->owner == nullptr) return;
    Repeat::arm(repeat, *gate_, *clock_);
}

bool Runtime::cancel(TimerId id) {
    const bool cancelled = clock_->cancel(id);
    if (cancelled) {
        std::lock_guard lock(gate_->mutex);
        gate_->pending.erase(id);
    }
    return cancelled;
}

void OutsideWait::begin() {
    std::lock_guard lock(runtime_.mutex_);
    if (phase_ != Phase::Fresh) return;
    phase_ = Phase::Waiting;
    if (runtime_.pending_ <= ++runtime_.waiting_outside_) runtime_.quiet_.notify_all();
}

void OutsideWait::end() {
    std::lock_guard lock(runtime_.mutex_);
    if (phase_ == Phase::Waiting) --runtime_.waiting_outside_;
    phase_ = Phase::Ended;
}

std::shared_ptr<OutsideWait> Runtime::outside_wait() { return std::shared_ptr<OutsideWait>(new OutsideWait(*this)); }

void Runtime::wait_idle() {
    std::unique_lock lock(mutex_);
    quiet_.wait(lock, [this] { return pending_ <= waiting_outside_; });
}

std::uint64_t Runtime::spawned_count() const {
    std::lock_guard lock(mutex_);
    return spawned_;
}

bool Runtime::idle() const {
    std::lock_guard lock(mutex_);
    return pending_ <= waiting_outside_;
}

void Runtime::run_one(std::unique_lock<std::mutex>& lock, std::deque<std::function<void()>>& queue) {
    std::function<void()> task = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    run_guarded(task);
    // Whatever the task captured goes before it counts as done.
    task = nullptr;
    lock.lock();
    if (--pending_ <= waiting_outside_) quiet_.notify_all();
}

void Runtime::worker_loop() {
    name_this_thread(kWorkerName);
    std::unique_lock lock(mutex_);
    while (true) {
        work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything queued has run
        run_one(lock, queue_);
    }
}

void Runtime::blocking_loop() {
    name_this_thread(kBlockingName);
    std::unique_lock lock(mutex_);
    while (true) {
        if (!blocking_queue_.empty()) {
            run_one(lock, blocking_queue_);
            continue;
        }
        if (stopping_) return;
        ++blocking_idle_;
        const bool woken = blocking_ready_.wait_for(
            lock, kBlockingIdleLimit, [this] { return stopping_ || !blocking_queue_.empty(); });
        --blocking_idle_;
        if (!woken) {
            // Idle too long: leave, and let the next submission or the destructor join us.
            const auto self = blocking_threads_.find(std::this_thread::get_id());
            if (self != blocking_threads_.end()) {
                retired_blocking_.push_back(std::move(self->second));
                blocking_threads_.erase(self);
            }
            return;
        }
    }
}

void Runtime::reap_blocking() {
    std::vector<std::thread> retired;
    {
        std::lock_guard lock(mutex_);
        retired.swap(retired_blocking_);
    }
    for (auto& thread : retired) thread.join();
}

}  // namespace runtime
