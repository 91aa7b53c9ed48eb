/*
 * Keeps one runtime timer aimed at the active account's next reminder trigger and delivers what is
 * due once it is reached. Each wait is capped, so a callback that wakes too early schedules again,
 * while one that wakes on time delivers, emits the timing state and searches on from the delivered
 * trigger. The timer task, the active account and the reminders share one store, and the functions
 * that touch it take its lock themselves.
 */
#include "reminders/timer.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "reminders/delivery_group.hpp"
#include "reminders/delivery_window.hpp"
#include "reminders/store.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace reminders {
namespace {

// Runs when a wait ends. The account id and epoch travel with the trigger so that delivery can
// notice an account change made during the wait.
void run_reminder_timer(shell::WeakApp weak, std::string account_id, std::uint64_t account_epoch,
                        ReminderInstant trigger, std::shared_ptr<std::atomic<bool>> cancelled) {
    if (cancelled->load()) return;
    auto app = weak.lock();
    if (!app) return;
    // Waking early is normal, as one wait may cover only part of the way. Scheduling anew searches
    // the store again, so changes made meanwhile count.
    if (reminder_now(app) < trigger) {
        schedule_reminder_timer(app, std::nullopt);
        return;
    }
    deliver_due_reminders(app, account_id, account_epoch, trigger);
}

// The account signed in on this machine, as the pet cache knows it; none while
// nobody is signed in or its lock is poisoned.
std::optional<std::string> signed_in_uid(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return std::nullopt;
    auto cache = state->account_pet_cache.lock();
    if (!cache || !(*cache)->has_value()) return std::nullopt;
    return (**cache)->uid;
}

}  // namespace

void schedule_reminder_timer(const shell::App& app, std::optional<ScheduleAfter> after) {
    const auto now = reminder_now(app);
    auto state = reminder_state_of(app);
    if (!state) return;
    auto store = state->store.lock();
    if (!store) {
        base::log_line("reminders", "state lock poisoned while scheduling");
        return;
    }
    (*store)->timer_task.reset();
    // The old task is already dropped here, so each of these returns leaves no timer task in the
    // store.
    if ((*store)->load_error || !(*store)->active_account || !reminder_delivery_allowed(app)) return;
    const auto& active = *(*store)->active_account;
    ReminderInstant threshold = now;
    // The given starting point holds only for the same account and epoch; otherwise the search
    // starts at now.
    if (after && after->account_id == active.account_id && after->account_epoch == active.account_epoch) {
        threshold = after->instant;
    }
    auto trigger = next_reminder_trigger(**store, threshold);
    if (!trigger) return;
    TaskHandle handle;
    auto token = handle.token();
    (*store)->timer_task = std::move(handle);
    // A trigger 5000 ms away waits 1000 ms and is looked at again then. One already behind now,
    // possible when the threshold is an earlier trigger, waits 1 ms instead of a negative time.
    const auto wait = std::clamp<std::int64_t>(millis_between(now, *trigger), 1, kLongestTimerWaitMs);
    // The callback takes copies because `active` refers into the store, which may have changed by
    // then.
    app.runtime().after(runtime::Duration(wait),
                        [weak = shell::WeakApp(app), id = active.account_id, epoch = active.account_epoch,
                         at = *trigger, token]() { run_reminder_timer(weak, id, epoch, at, token); });
}

void deliver_due_reminders(const shell::App& app, const std::string& account_id, std::uint64_t account_epoch,
                           const ReminderInstant& trigger) {
    if (!reminder_delivery_allowed(app)) return;
    // With nobody signed in the empty optional differs from any id, so delivery stops here too.
    if (signed_in_uid(app) != account_id) return;
    auto path = reminder_state_path();
    if (!path) {
        base::log_line("reminders", "failed to resolve state path at delivery: " + path.error());
        return;
    }
    auto state = reminder_state_of(app);
    if (!state) return;
    bool delivered = false;
    ReminderInstant now;
    {
        auto store = state->store.lock();
        if (!store) {
            base::log_line("reminders", "state lock poisoned at delivery");
            return;
        }
        const auto& active = (*store)->active_account;
        // Checked again under the lock: the same id with another epoch is refused as well.
        if (!active || active->account_id != account_id || active->account_epoch != account_epoch) return;
        (*store)->timer_task.reset();
        auto& accounts = (*store)->state_file.accounts;
        auto account = accounts.find(account_id);
        if (account == accounts.end()) return;
        now = reminder_now(app);
        // Must exist before collect_due_reminders changes the account, so that a failed write can
        // be rolled back.
        AccountRollback change(account->second);
        delivered = collect_due_reminders(account->second, trigger, now);
        // With nothing collected there is nothing to write, but the timing state still goes out
        // and the next search still starts.
        if (delivered) {
            if (auto written = write_reminder_state_or_roll_back(*path, (*store)->state_file, change); !written) {
                base::log_line("reminders", "failed to persist due delivery: " + written.error());
                return;
            }
        }
    }
    if (delivered) schedule_reminder_window_refresh(app);
    emit_reminder_timing(app);
    // The next search starts at the delivered trigger, not at now: a reminder of a
    // later minute that fell due while this delivery ran is still found and delivered.
    schedule_reminder_timer(app, ScheduleAfter{account_id, account_epoch, trigger});
}

// Sends the null and false defaults when the store can't be reached. The payload is built under
// the lock and sent after its release.
void emit_reminder_timing(const shell::App& app) {
    base::Json payload = {{"nextTriggerAt", nullptr}, {"deliveryVisible", false}};
    if (auto state = reminder_state_of(app)) {
        const auto now = reminder_now(app);
        if (auto store = state->store.lock()) payload = reminder_timing_state(**store, now);
    }
    if (auto sent = app.emit(kTimingChangedEvent, payload); !sent) {
        base::log_line("reminders", "failed to emit timing state: " + sent.error());
    }
}

namespace {

void stop_timer_and_refresh(const shell::App& app) {
    if (auto state = reminder_state_of(app)) {
        if (auto store = state->store.lock()) (*store)->timer_task.reset();
    }
    schedule_reminder_window_refresh(app);
}

}  // namespace

void restart_reminder_schedule(const shell::App& app) {
    stop_timer_and_refresh(app);
    if (reminder_delivery_allowed(app)) schedule_reminder_timer(app, std::nullopt);
}

// The caller's flag decides whether to schedule at all; schedule_reminder_timer still applies its
// own delivery check.
void restart_reminder_schedule_after_system_event(const shell::App& app, bool system_active) {
    stop_timer_and_refresh(app);
    if (system_active) schedule_reminder_timer(app, std::nullopt);
}

// Unlike emit_reminder_timing, this reports an unreachable store or a load error to the caller
// instead of answering with defaults.
base::Result<base::Json> get_reminder_timing_state(const shell::App& app, const std::string& caller) {
    if (caller != "main" && caller != "pet") return base::fail("reminder timing requires main or pet window");
    auto state = reminder_state_of(app);
    if (!state) return base::fail("reminder state unavailable: not initialised");
    const auto now = reminder_now(app);
    auto store = state->store.lock();
    if (!store) return base::fail(std::string(base::kPoisonedLock));
    if ((*store)->load_error) return base::fail("reminder state unavailable: " + *(*store)->load_error);
    return reminder_timing_state(**store, now);
}

}  // namespace reminders
