#pragma once
// Reminder operations: the checks of an operation, its effect on an account's
// state (applied at once, queued for the service whether applied or not), and
// the command by which pages commit one.
#include <cstdint>
#include <map>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "reminders/records.hpp"

namespace shell {
class App;
}

namespace reminders {

// The first failing field check's text, or nothing.
base::Status validate_reminder_operation(const ReminderOperation& operation);

// Applies the operation to the account and appends its modification record when it
// applied. `prior` are the reminders a create may restore; `now` is the time text of
// the change. Answers whether it applied; never fails.
bool apply_reminder_operation(ReminderAccountState& account, const ReminderOperation& operation,
                              const std::map<std::string, Reminder>& prior, const std::string& now);

// The refresh of the reminder window, the timing event and a new timer, in this
// order, after any change of reminder state (the store's lock released).
void after_reminder_change(const shell::App& app);

// Command: commits one operation of the main or reminder page for the active
// account; answers the account's state after it.
base::Result<base::JsonText> commit_reminder_operation(const shell::App& app, const std::string& caller,
                                                   const std::string& account_id, std::uint64_t account_epoch,
                                                   const ReminderOperation& operation);

// Command: the reminder page's answer to the whole shown group, all acknowledge or
// all snooze, one operation per member in member order.
base::Result<base::JsonText> commit_reminder_delivery_action(const shell::App& app, const std::string& caller,
                                                         const std::string& account_id, std::uint64_t account_epoch,
                                                         const std::vector<ReminderOperation>& operations,
                                                         bool defer_window_refresh);

}  // namespace reminders
