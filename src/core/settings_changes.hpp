#pragma once
// The one way the settings change while the program runs, the snapshot that tells
// the pages what changed, and the settings commands' bodies.
#include <functional>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/settings.hpp"

namespace shell {
class App;
}

namespace core {

struct AppState;
struct SettingsRevision;

// A copy of the current settings.
base::Result<Settings> clone_settings(AppState& state);
// {"accountUid", "settings" (page form), "userPetCache"}.
base::Result<base::Json> settings_snapshot(AppState& state);
// Adds 1 to the revision (which ends any pet bootstrap recovery ticket issued before); the caller holds the lock.
void bump_settings_revision(SettingsRevision& revision);
// Moves the revision on and sends "settings://changed" with a snapshot; reports nothing.
void emit_settings_changed(const shell::App& app);

// Runs `change` on a copy of the settings under the writer lock and the settings lock,
// normalises and writes the copy, and keeps it only when the write succeeded; then
// refreshes the tray and announces the change.
// Who redraws from the settings or the windows' visibility (the tray) before a change
// is announced to the pages: each runs after the locks are released and before
// "settings://changed" goes out, in the order they were added.
using ChangeListener = std::function<void(const shell::App&)>;
void add_change_listener(const shell::App& app, ChangeListener listener);
void notify_change_listeners(const shell::App& app);

base::Status change_settings(const shell::App& app, const std::function<void(Settings&)>& change);

// Command bodies.
base::Result<base::Json> get_settings(AppState& state);
base::Result<base::Json> save_settings(const shell::App& app, Settings from_page);
base::Result<base::Json> complete_onboarding(const shell::App& app);
base::Result<base::Json> set_locale(const shell::App& app, const std::string& locale);
base::Result<base::Json> dev_reset_locale();

}  // namespace core
