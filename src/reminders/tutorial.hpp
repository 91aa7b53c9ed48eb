#pragma once
// The reminder tutorial: a new user practises receiving a reminder. The practice
// reminder "Take a quick stretch!" is shown one second after the pet's prompt is
// submitted and lives only in the store; it never enters an account's reminders,
// queue, history or the state file. Also the reminder entry point, the tutorial
// hand-off mark and the daily pet.
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace shell {
class App;
}

namespace reminders {

inline constexpr const char* kOpenManagerEvent = "reminder://open-manager";
inline constexpr const char* kPracticeCompletedEvent = "reminder://tutorial-practice-completed";

base::Result<std::string> begin_reminder_tutorial(const shell::App& app, const std::string& caller);
base::Result<base::Json> open_reminder_entry(const shell::App& app, const std::string& caller);
base::Status mark_reminder_tutorial_opened(const shell::App& app, const std::string& caller, const std::string& account_id,
                                           const std::string& run_id);
base::Status submit_reminder_tutorial_prompt(const shell::App& app, const std::string& caller,
                                             const std::string& tutorial_id);
base::Status acknowledge_reminder_tutorial(const shell::App& app, const std::string& caller, const std::string& tutorial_id,
                                           bool defer_window_refresh);
base::Result<bool> finish_assistant_tutorial_reminder_exit(const shell::App& app, const std::string& caller,
                                                           const std::string& tutorial_id);
base::Status set_reminder_daily_pet(const shell::App& app, const std::string& caller, const std::string& pet_id, bool daily);

// Schedules the practice reminder one second from now, after the window and tutorial checks.
base::Status deliver_reminder_tutorial_practice(const shell::App& app, const std::string& tutorial_id);

}  // namespace reminders
