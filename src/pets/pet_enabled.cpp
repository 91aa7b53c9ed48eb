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
    return enable_pet_setting(app);
}

base::Result<core::Settings> enable_pet_setting(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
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

}  // namespace pets
