/*
 * Switches the pet on and off by changing pet_enabled through core::change_settings and then
 * bringing the pet window into line with it. The setting is written first, so a failed change
 * returns before the window is touched. Showing the pet ends in enable_pet_setting, which also
 * re-asserts the window, while hiding stops after the sync. The page commands at the end run one
 * of these changes and answer with a settings snapshot.
 */
#include "pets/pet_enabled.hpp"

#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "pet_window/visibility.hpp"
#include "shell/app.hpp"

namespace pets {

base::Result<core::Settings> store_pet_hidden(const shell::App& app) {
    auto changed = core::change_settings(app, [](core::Settings& settings) { settings.pet_enabled = false; });
    if (!changed) return base::fail(changed.error());
    return pet_window::sync_pet_window_visibility(app);
}

base::Result<core::Settings> store_pet_shown(const shell::App& app) {
    auto changed = core::change_settings(app, [](core::Settings& settings) { settings.pet_enabled = true; });
    if (!changed) return base::fail(changed.error());
    // The setting is already true here, so enable_pet_setting normally skips its own write and
    // goes on to the sync and the re-assertion.
    return enable_pet_setting(app);
}

base::Result<core::Settings> enable_pet_setting(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    // The flag is copied out inside its own block, so the settings lock is released before
    // change_settings runs.
    bool enabled = false;
    {
        auto settings = state->settings.lock();
        if (!settings) return base::fail(std::string(base::kPoisonedLock));
        enabled = (*settings)->pet_enabled;
    }
    if (!enabled) {
        auto changed = core::change_settings(app, [](core::Settings& settings) { settings.pet_enabled = true; });
        if (!changed) return base::fail(changed.error());
    }
    auto synced = pet_window::sync_pet_window_visibility(app);
    if (!synced) return synced;
    if (auto reasserted = pet_window::reassert_pet_window(app); !reasserted) return base::fail(reasserted.error());
    return synced;
}

base::Result<core::Settings> toggle_pet_visibility(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    bool enabled = false;
    {
        auto settings = state->settings.lock();
        if (!settings) return base::fail(std::string(base::kPoisonedLock));
        enabled = (*settings)->pet_enabled;
    }
    return enabled ? store_pet_hidden(app) : store_pet_shown(app);
}

namespace {

// A failed change or window sync is passed on as the error, and no snapshot is taken for it.
base::Result<base::Json> snapshot_after(const shell::App& app, const base::Result<core::Settings>& changed) {
    if (!changed) return base::fail(changed.error());
    return core::settings_snapshot(*app.try_state<core::AppState>());
}

}  // namespace

base::Result<base::Json> toggle_pet(const shell::App& app) { return snapshot_after(app, toggle_pet_visibility(app)); }
base::Result<base::Json> show_pet(const shell::App& app) { return snapshot_after(app, store_pet_shown(app)); }
base::Result<base::Json> hide_pet(const shell::App& app) { return snapshot_after(app, store_pet_hidden(app)); }

}  // namespace pets
