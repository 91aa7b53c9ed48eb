#pragma once
// The one shared state of the running program: independent parts, each under its
// own lock or held in an atomic, so that features touching different parts never
// wait for each other.
//
// Lock order, kept everywhere:
//  1. a writer lock before the data lock it serialises (settings writer, then settings);
//     the settings change only through core::write_settings, the one holder of the
//     settings writer lock;
//  2. settings changes announce and refresh the tray only after releasing both locks;
//  3. the settings lock is never held with the account pet cache lock or the settings
//     revision lock; the account pet cache lock may be held while the revision lock is
//     taken (a change of the account's pets moves the revision on), never the reverse;
//  4. the settings writer lock may be held while the account pet cache lock is taken;
//  5. a settings write's veto may take a feature's lock under the settings writer lock
//     (the pet window's display recovery) and lets it go before it answers: no feature
//     lock is held with the settings lock;
//  6. the pet window's recovery ticket lock may be held while the settings revision
//     lock is taken, never the reverse.
#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "core/overlay_reconciliation.hpp"
#include "core/pet_records.hpp"
#include "core/settings.hpp"

namespace shell {
class App;
}

namespace core {

struct SettingsRevision {
    // Counts announced settings changes, account pet cache changes and pet page loads.
    // The pet window's bootstrap recovery ticket holds only while it stays where it
    // was when the ticket was issued; the ticket itself is the pet window's.
    std::uint64_t revision = 0;
};

// The signed-in account (its validated uid) and its pets as user_pets/<uid>.json holds them.
struct AccountPetCache {
    std::string uid;
    pets::UserPetCache cache;
};

struct DesktopOverlayFlags {
    bool ask = false;
    bool reminder_delivery = false;
    bool reminder_pet = false;
};

struct SystemLifecycle {
    bool locked = false;
    bool sleeping = false;
};

struct AppState {
    // Builds every part at its initial value from the loaded settings.
    explicit AppState(Settings settings);

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Settings (owner: the core).
    base::Guarded<Settings> settings;
    // Taken by core::write_settings alone: every change of the settings goes through it.
    base::WriterLock settings_writer;
    base::Guarded<SettingsRevision> settings_revision;

    // Account pet cache: empty while nobody is signed in.
    base::Guarded<std::optional<AccountPetCache>> account_pet_cache;

    // The desktop overlays that borrow the pet window.
    base::WriterLock desktop_overlay_writer;
    base::Guarded<DesktopOverlayFlags> desktop_overlay_flags;
    // How the pet and reminder windows re-apply themselves (see overlay_reconciliation).
    base::Guarded<OverlayHooks> overlay_hooks;

    // System lock and sleep as the wellness breaks see them.
    base::Guarded<SystemLifecycle> wellness_lifecycle;

    // Told of every settings change and main window visibility change (see settings_changes).
    base::Guarded<std::vector<std::function<void(const shell::App&)>>> change_listeners;

    // An exit request has been held back once; set by one atomic swap, never cleared.
    std::atomic<bool> quitting{false};
    std::atomic<bool> ask_available{false};
    std::atomic<bool> assistant_tutorial_owns_desktop{false};
};

}  // namespace core
