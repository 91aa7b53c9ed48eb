/*
 * Converts between three descriptions of the pet's place: the stage point, the window's outer
 * origin and the display under the visible pet. Going to the screen, the stage point picks a
 * monitor, whose scale turns the layout's offsets into pixels to subtract. Coming back, the real
 * window rectangle is compared with the layout, so the result holds for a resized window too.
 * Scales include the text scale only where logical lengths are converted.
 */
#include "pet_window/placement.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "pet_window/layout.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/window.hpp"

namespace pet_window {
namespace {

constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// The pet window's logical layout for the current settings.
base::Result<PetWindowLayout> current_pet_window_layout(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    double scale = 1.0;
    {
        auto settings = state->settings.lock();
        if (!settings) return base::fail(std::string(base::kPoisonedLock));
        scale = (*settings)->pet_scale;
    }
    return layout_for_scale(scale);
}

}  // namespace

double desktop_text_scale(const shell::App& app) {
    // With no primary monitor the text scale counts as 1.
    auto primary = app.backend().primary_monitor();
    return usable_text_scale(primary ? primary->text_scale : 1.0);
}

std::vector<core::MonitorWorkArea> pet_work_areas(std::span<const shell::Monitor> monitors) {
    auto areas = core::monitor_work_areas(monitors);
    for (std::size_t i = 0; i < areas.size() && i < monitors.size(); ++i) {
        // Pairs areas with monitors by index, so both lists must keep the same order. A monitor
        // scale of 1.5 with a usable text scale of 1.25 gives 1.875.
        areas[i].scale *= usable_text_scale(monitors[i].text_scale);
    }
    return areas;
}

std::vector<core::MonitorWorkArea> pet_work_areas(const shell::App& app) {
    const auto monitors = app.backend().monitors();
    return pet_work_areas(monitors);
}

// The stage is taken to sit at the bottom of the window, so its top offset is the layout height
// less the stage side. With offsets of 100 down and 30 across on a monitor of scale 2, stage point
// (500, 400) gives origin (440, 200).
shell::PhysicalPosition pet_window_origin_from_stage_point(std::span<const core::MonitorWorkArea> monitors,
                                                           shell::PhysicalPosition stage_point, double pet_scale) {
    const auto layout = layout_for_scale(pet_scale);
    const double side = layout.stage_width;
    const auto chosen = core::monitor_with_largest_overlap(monitors, stage_point, side, side);
    // A stage point on no monitor is still converted, at scale 1.
    const double g = chosen ? monitors[*chosen].scale : 1.0;
    // The layout's stage offsets, measured in the chosen monitor's pixels.
    const std::int64_t top = core::saturating_i32((layout.height - side) * g);
    const std::int64_t left = core::saturating_i32(layout.stage_left * g);
    return shell::PhysicalPosition{core::clamp_to_i32(std::int64_t{stage_point.x} - left),
                                   core::clamp_to_i32(std::int64_t{stage_point.y} - top)};
}

// Each axis is stretched by its own ratio of real to logical size. If the layout is 400 wide and
// the window 600, a stage left of 50 becomes 75 and a stage width of 300 becomes 450.
shell::PhysicalRect visible_stage_square(shell::PhysicalPosition outer_position, shell::PhysicalSize outer_size,
                                         const PetWindowLayout& layout) {
    const double w = outer_size.width;
    const double h = outer_size.height;
    const std::uint32_t x_offset = core::rounded_length(layout.stage_left * w / layout.width, 0.0);
    const std::uint32_t y_offset = core::rounded_length(layout.stage_top * h / layout.height, 0.0);
    const std::uint32_t stage_width = core::rounded_length(layout.stage_width * w / layout.width, 0.0);
    const std::uint32_t stage_height = core::rounded_length(layout.stage_height * h / layout.height, 0.0);
    // An unsigned length can exceed the signed range, so it is capped first and then added in 64
    // bits before the final clamp.
    const std::int64_t dx = std::min<std::int64_t>(x_offset, kI32Max);
    const std::int64_t dy = std::min<std::int64_t>(y_offset, kI32Max);
    // The smaller side keeps the square inside the stage when the desktop stretched only one axis.
    const std::uint32_t side = std::min(stage_width, stage_height);
    return shell::PhysicalRect{
        {core::clamp_to_i32(std::int64_t{outer_position.x} + dx),
         core::clamp_to_i32(std::int64_t{outer_position.y} + dy)},
        {side, side}};
}

base::Result<shell::PhysicalPosition> place_pet_window_on_monitors(const shell::App& app,
                                                                   shell::PhysicalPosition stage_point,
                                                                   double pet_scale) {
    return pet_window_origin_from_stage_point(pet_work_areas(app), stage_point, pet_scale);
}

base::Result<std::optional<shell::Monitor>> select_display_from_pet_geometry(const shell::App& app,
                                                                             const shell::Window& pet_window) {
    const auto monitors = app.backend().monitors();
    auto rect = core::window_outer_rect(pet_window);
    // When the rectangle failed, the empty layout result is a placeholder. The error choice below
    // looks at the rectangle first, so the placeholder's error is not read.
    auto layout = rect ? current_pet_window_layout(app) : base::Result<PetWindowLayout>{};
    if (rect && layout) {
        const auto square = visible_stage_square(rect->position, rect->size, *layout);
        // The square is already in physical pixels, so the plain work areas serve here, without
        // the text scale.
        if (auto chosen = core::monitor_with_largest_physical_overlap(core::monitor_work_areas(monitors), square)) {
            return std::optional<shell::Monitor>{monitors[*chosen]};
        }
    } else {
        const std::string& error = rect ? layout.error() : rect.error();
        base::log_line("wellness", "failed to select display from visible pet geometry; falling back: " + error);
    }
    // Also reached, with nothing logged, when the geometry was read but the square overlaps no
    // monitor.
    auto current = core::current_monitor(app, pet_window);
    if (!current) return base::fail(current.error());
    if (*current) return current;
    return app.backend().primary_monitor();
}

}  // namespace pet_window
