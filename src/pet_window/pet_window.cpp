#include "pet_window/pet_window.hpp"

#include <cmath>

#include "core/app_state.hpp"
#include "core/locale_config.hpp"
#include "pet_window/layout.hpp"
#include "core/overlay_window.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace pet_window {

base::Status create_pet_window(shell::App& app) {
    double scale = 1.0;
    bool enabled = true;
    if (auto state = app.try_state<core::AppState>()) {
        if (auto settings = state->settings.lock()) {
            scale = (*settings)->pet_scale;
            enabled = (*settings)->pet_enabled;
        }
    }
    const auto layout = layout_for_scale(scale);
    auto description = core::overlay_window_description(app, "pet");
    description.size = {layout.width, layout.height};
    description.visible = enabled;
    description.focusable = false;
    description.resizable = false;
    description.visible_on_all_workspaces = true;
    if (auto monitor = app.backend().primary_monitor()) {
        const double factor = std::max(monitor->scale_factor, 1.0);
        const auto& area = monitor->work_area;
        description.position = shell::PhysicalPosition{
            area.position.x + static_cast<std::int32_t>(area.size.width) -
                static_cast<std::int32_t>(std::lround(layout.width * factor)),
            area.position.y + static_cast<std::int32_t>(area.size.height) -
                static_cast<std::int32_t>(std::lround(layout.height * factor))};
    }
    auto created = app.create_window(description);
    if (!created) return base::fail(created.error());
    return base::ok();
}

}  // namespace pet_window
