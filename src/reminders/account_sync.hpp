#pragma once
// Which account's reminders the program works on, and how the service's answers
// that the main page hands back become the local state: confirmed operations
// leave the queue, deletions made elsewhere are settled, the service's reminders
// and history are taken over, and what is still pending is applied on top again.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "reminders/records.hpp"
#include "reminders/reminder_time.hpp"

namespace shell {
class App;
}

namespace reminders {

// Command (main window): activates the account (trimmed) with the page's epoch, or
// deactivates on a null or blank id. Answers the account's state, or null.
base::Result<base::JsonText> activate_reminder_account(const shell::App& app, const std::string& caller,
                                                   const std::optional<std::string>& account_id,
                                                   std::uint64_t account_epoch);

// Command (any window): the active account's state.
base::Result<base::JsonText> get_reminder_account_state(const shell::App& app, const std::string& account_id,
                                                    std::uint64_t account_epoch);

// Command (main window): takes over the service's answer to one sync pass.
base::Result<base::JsonText> apply_reminder_sync_response(const shell::App& app, const std::string& caller,
                                                      const std::string& account_id, std::uint64_t account_epoch,
                                                      const std::optional<ReminderOperationResult>& result,
                                                      const ReminderSnapshotResponse& snapshot);

// Settles a "deleted" answer: drops the reminder's pending operations and shown
// members, and recreates the reminder when it was still open and in the future.
ReminderConflictOutcome recreate_conflicting_reminder(ReminderAccountState& account,
                                                      const ReminderOperationResult& result,
                                                      const std::map<std::string, Reminder>& prior,
                                                      const ReminderInstant& now);

}  // namespace reminders
