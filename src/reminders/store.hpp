#pragma once
// The reminders part of the shared state and the start-up load of reminders-state.json.
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/json.hpp"

namespace shell {
class App;
}

namespace reminders {

inline constexpr std::uint64_t kReminderSchemaVersion = 2;
inline constexpr const char* kReminderStateFileName = "reminders-state.json";

struct ReminderStore {
    // Why the state file failed to read at start-up; while present the store is unusable
    // and the file is never overwritten.
    std::optional<std::string> load_error;
    std::optional<std::string> active_account;
    // The accounts of the state file, as stored.
    base::Json accounts = base::Json::object();
};

// The store as the application keeps it (managed state).
struct ReminderState {
    base::Guarded<ReminderStore> store;
};

// Loads reminders-state.json into the store of the running program. Never fails; logs.
void load_reminder_state(shell::App& app);

}  // namespace reminders
