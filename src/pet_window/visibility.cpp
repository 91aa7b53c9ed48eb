#include "pet_window/visibility.hpp"

#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "shell/app.hpp"

namespace pet_window {
namespace {

base::Result<bool> pet_enabled(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    auto settings = state->settings.lock();
    if (!settings) return base::fail(std::string(base::kPoisonedLock));
    return (*settings)->pet_enabled;
}

}  // namespace

base::Result<core::Settings> sync_pet_window_visibility(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    auto settings = core::clone_settings(*state);
    if (!settings) return base::fail(settings.error());
    auto pet = app.get_window("pet");
    if (!pet) return base::fail("pet window not found");
    auto applied = settings->pet_enabled ? pet->show() : pet->hide();
    if (!applied) return base::fail(applied.error());
    return settings;
}

base::Status reassert_pet_window(const shell::App& app) {
    auto enabled = pet_enabled(app);
    if (!enabled) return base::fail(enabled.error());
    if (!*enabled) return base::ok();
    auto pet = app.get_window("pet");
    if (!pet) return base::fail("pet window not found");
    return pet->show();
}

}  // namespace pet_window
