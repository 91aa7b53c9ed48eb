/*
 * Creates the reminder window and moves it into the bottom right corner of the primary monitor's
 * work area. Only a failed creation is an error; a window that cannot be placed is logged and
 * kept.
 */
#include "reminders/reminder_window.hpp"

#include <cmath>

#include "base/log.hpp"
#include "core/locale_config.hpp"
#include "core/overlay_window.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace reminders {

base::Status create_reminder_window(shell::App& app) {
    auto description = core::overlay_window_description(app, "reminder");
    description.size = {360, 240};
    auto created = app.create_window(description);
    if (!created) return base::fail(created.error());
    auto monitor = app.backend().primary_monitor();
    if (!monitor) {
        base::log_line("reminders", "failed to place new window: no monitor");
        return base::ok();
    }
    // The description's size is multiplied by the scale to match the physical work area, and a
    // scale below 1 counts as 1. At 1.5 the window takes 540 by 360, so a 1920 by 1040 area at the
    // origin puts its corner at 1380, 680.
    const double factor = std::max(monitor->scale_factor, 1.0);
    const auto& area = monitor->work_area;
    const shell::PhysicalPosition corner{
        area.position.x + static_cast<std::int32_t>(area.size.width) -
            static_cast<std::int32_t>(std::lround(description.size.width * factor)),
        area.position.y + static_cast<std::int32_t>(area.size.height) -
            static_cast<std::int32_t>(std::lround(description.size.height * factor))};
    if (auto placed = created->set_position(corner); !placed) {
        base::log_line("reminders", "failed to place new window: " + placed.error());
    }
    return base::ok();
}

}  // namespace reminders
