#pragma once
// The due-time timer: one task at a time waits, never longer than a second, for
// the active account's next trigger on the runtime's clock; when the trigger has
// come it gathers the due reminders into the shown group, writes the state file,
// refreshes the reminder window and announces the timing state.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "reminders/reminder_time.hpp"

namespace shell {
class App;
}

namespace reminders {

inline constexpr const char* kTimingChangedEvent = "reminder://timing-changed";
inline constexpr std::int64_t kLongestTimerWaitMs = 1000;

// Where the next schedule starts looking when it follows a delivery of `account`.
struct ScheduleAfter {
    std::string account_id;
    std::uint64_t account_epoch = 0;
    ReminderInstant instant;
};

// Drops the pending timer task and starts one for the next trigger, when delivery
// is allowed and something is due later than the threshold.
void schedule_reminder_timer(const shell::App& app, std::optional<ScheduleAfter> after);

// Delivers the reminders due for `trigger` to the account's shown group.
void deliver_due_reminders(const shell::App& app, const std::string& account_id, std::uint64_t account_epoch,
                           const ReminderInstant& trigger);

// Sends "reminder://timing-changed" with the store's timing state to every window.
void emit_reminder_timing(const shell::App& app);

// After Ask availability changed: stop the timer, refresh the window, schedule anew.
void restart_reminder_schedule(const shell::App& app);
// After the workstation was locked, unlocked, put to sleep or woken.
void restart_reminder_schedule_after_system_event(const shell::App& app, bool system_active);

// Command (main and pet windows): {nextTriggerAt, deliveryVisible}.
base::Result<base::Json> get_reminder_timing_state(const shell::App& app, const std::string& caller);

}  // namespace reminders
