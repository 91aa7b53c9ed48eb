#pragma once
// The one way the settings change while the program runs, the snapshot that tells
// the pages what changed, and the settings commands' bodies.
#include <expected>
#include <functional>
#include <string>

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

// Who redraws from the settings or the windows' visibility (the tray) before a change
// is announced to the pages: each runs after the locks are released and before
// "settings://changed" goes out, in the order they were added.
using ChangeListener = std::function<void(const shell::App&)>;
void add_change_listener(const shell::App& app, ChangeListener listener);
void notify_change_listeners(const shell::App& app);

// How a write is made known once the locks are released.
enum class SettingsAnnounce {
    // Nothing: a window's own place or size, or start-up, which builds the tray later.
    none,
    // "settings://changed" alone, without the change listeners (the tray).
    pages,
    // The change listeners (the tray), then "settings://changed".
    tray_and_pages,
};

struct SettingsWrite {
    // The settings' own rules (ranges, known pets) applied to the copy before it is
    // written. Off where a caller writes one field of its own: normalising then could
    // rewrite fields another change owns.
    bool normalize = true;
    SettingsAnnounce announce = SettingsAnnounce::tray_and_pages;
    // Asked under the writer lock before the settings are read; true leaves them
    // alone (nothing written, nothing announced). It may take a lock of its own
    // feature and must let it go before it answers, so that no feature lock is ever
    // held with the settings lock.
    std::function<base::Result<bool>()> veto;
    // Memory takes the change even when settings.json could not be written (the
    // failure is still answered). For start-up, where the settings mirror what the
    // system holds rather than what the file said.
    bool keep_when_unwritten = false;
};

enum class SettingsWritten { written, unchanged, vetoed };

// Where a write failed, so that a caller can word its own report.
enum class SettingsWriteStep { state, writer_lock, veto, settings_lock, change, file };
struct SettingsWriteFault {
    SettingsWriteStep step;
    std::string text;
};

// Changes the settings: under the writer lock, asks the veto, copies the settings,
// runs `change` on the copy (false: nothing to write), normalises and writes the copy
// and keeps it in memory only once it is on disk; then announces it as asked.
// `change` runs under the writer lock alone, so it may take the account pet cache
// lock; every change of the settings goes through here, so the copy cannot go stale.
using SettingsChange = std::function<base::Result<bool>(Settings&)>;
std::expected<SettingsWritten, SettingsWriteFault> write_settings(const shell::App& app, const SettingsWrite& how,
                                                                  const SettingsChange& change);

// write_settings with the defaults: normalised, then the tray and the pages told.
base::Status change_settings(const shell::App& app, const std::function<void(Settings&)>& change);

// Command bodies.
base::Result<base::Json> get_settings(AppState& state);
base::Result<base::Json> save_settings(const shell::App& app, Settings from_page);
base::Result<base::Json> complete_onboarding(const shell::App& app);
base::Result<base::Json> set_locale(const shell::App& app, const std::string& locale);
base::Result<base::Json> dev_reset_locale();

}  // namespace core
