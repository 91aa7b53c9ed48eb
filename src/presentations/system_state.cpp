/*
 * Answers two wellness requests against the shared application state. The query only reads the
 * lifecycle flags under their lock, while the preference call goes through the common settings
 * change and then replies with a snapshot of the settings.
 */
#include "presentations/system_state.hpp"

#include "base/guarded.hpp"
#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "shell/app.hpp"

namespace presentations {

base::Result<base::Json> get_wellness_system_state(core::AppState& state) {
    auto lifecycle = state.wellness_lifecycle.lock();
    if (!lifecycle) return base::fail(std::string(base::kPoisonedLock));
    // Sleep is tested before the lock flag, so a session that is both locked and asleep reports
    // "sleeping".
    if ((*lifecycle)->sleeping) return base::Json("sleeping");
    if ((*lifecycle)->locked) return base::Json("locked");
    return base::Json("active");
}

}  // namespace presentations

namespace presentations {

base::Result<base::Json> set_wellness_preferences(const shell::App& app, bool enabled, const std::string& frequency) {
    auto changed = core::change_settings(app, [&](core::Settings& settings) {
        settings.wellness_enabled = enabled;
        settings.wellness_frequency = frequency;
    });
    if (!changed) return base::fail(changed.error());
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    return core::settings_snapshot(*state);
}

}  // namespace presentations
