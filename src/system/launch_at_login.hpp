#pragma once
// Launch at login: keeps the desktop's login entry, the settings' launchAtStartup
// and the one-time default-on step (launchAtStartupMigrationVersion) in agreement.
//
// The entry lives behind platform::LoginEntryStore. The program uses one store for
// the whole process, the desktop's own unless another is installed: tests and the
// headless driver install an in-memory one before the program starts. A
// process-wide store is simpler than a managed state here because the entry is a
// process-wide fact (one per user and program), and installing it needs no
// application handle.
#include <memory>
#include <optional>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/settings.hpp"
#include "platform/login_entry.hpp"

namespace shell {
class App;
}

namespace system_integration {

// Installs the store the app's calls use (managed state, so before setup runs: the
// first one installed stays). Without one the desktop's autostart entry for the
// application's identifier and product name is used.
void set_login_entry_store(const shell::App& app, std::shared_ptr<platform::LoginEntryStore> store);
std::shared_ptr<platform::LoginEntryStore> login_entry_store(const shell::App& app);

// Brings the entry to `wanted` when it differs, then answers the state the system
// reports afterwards (which can differ from `wanted`), or the store's error.
base::Result<bool> apply_launch_at_startup(const shell::App& app, bool wanted);

// The command body: the entry first, then launchAtStartup (the reported state) and
// migration version 1 under both settings locks; answers the fresh snapshot.
base::Result<base::Json> set_launch_at_startup(const shell::App& app, bool enabled);

// What the start-up inspection of an enabled entry found.
struct AutostartEntryCheck {
    // The launch-at-login state to record; nothing when the store could not tell.
    std::optional<bool> enabled;
    // The entry is in order (off, or on with the registered arguments). False when
    // it could not be inspected or repaired, so the default-on step is not
    // recorded as done and runs again at the next start.
    bool settled = true;
};

// Inspects an enabled entry and rewrites one that lacks the registered arguments.
// Failures are logged with "[startup]" lines.
AutostartEntryCheck migrate_autostart_entry(const shell::App& app, bool enabled);

// Setup step: with `first_run` or a pending migration, switches launch at login on
// once; otherwise copies the system's state into the settings. Every failure is
// logged; it only fails when the application state is missing.
base::Status sync_autostart_at_startup(shell::App& app, const core::SettingsLoad& load);

}  // namespace system_integration
