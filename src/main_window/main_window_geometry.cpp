#include "main_window/main_window_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "pet_window/shared_state.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/window.hpp"

namespace main_window {

std::shared_ptr<MainWindowRestoreState> main_window_restore_state(const shell::App& app) {
    return app.state_or_emplace<MainWindowRestoreState>();
}

namespace {

constexpr std::string_view kTag = "main-window";
constexpr std::string_view kGuardPoisoned = "main window geometry restore guard lock poisoned";

using core::clamp_to_i32;

// fmax keeps a NaN scale out of every length computed with it.
double usable_scale(double scale) { return std::fmax(scale, 1.0); }

// How long the window counts along one axis of a work area `available` logical
// pixels long: at least `minimum`, at most the work area, unless the work area
// itself is shorter than `minimum`, in which case exactly the work area.
double fitted_length(double available, double minimum, double requested) {
    if (available >= minimum) return std::fmin(available, std::fmax(minimum, requested));
    return std::fmax(available, 1.0);
}

// A minimised, maximised or fullscreen window's place is the window manager's, not
// the user's choice: it is neither captured nor restored. A failed query counts as
// not, so a window whose state cannot be read is still handled.
bool outside_normal_state(const shell::Window& window) {
    return window.is_minimized().value_or(false) || window.is_maximized().value_or(false) ||
           window.is_fullscreen().value_or(false);
}

// The monitor the window is on, from its outer rectangle; none when that cannot be read.
std::optional<shell::Monitor> current_monitor(const shell::App& app, const shell::Window& window) {
    auto position = window.outer_position();
    auto size = window.outer_size();
    if (!position || !size) return std::nullopt;
    const auto monitors = app.backend().monitors();
    const auto index = core::monitor_under_window(monitors, shell::PhysicalRect{*position, *size});
    if (!index) return std::nullopt;
    return monitors[*index];
}

void log_guard_poisoned() { base::log_line(kTag, std::string(kGuardPoisoned) + "; skipping"); }

void set_placed_at(const shell::App& app, std::optional<core::WindowPosition> position) {
    *main_window_restore_state(app)->placed_at.lock_ignoring_poison() = position;
}

std::optional<core::WindowPosition> placed_at(const shell::App& app) {
    return *main_window_restore_state(app)->placed_at.lock_ignoring_poison();
}

void end_restore_after(const shell::App& app, std::uint64_t generation);

// One second after the last move of a settling restore: compare the window with
// where the restore put it, and capture it when it has moved on since.
void finish_restore(const shell::App& app, std::uint64_t generation) {
    auto stored = main_window_restore_state(app);
    {
        auto guard = stored->guard.lock();
        if (!guard) return log_guard_poisoned();
        if (!(*guard)->restoring || (*guard)->active_generation != generation) return;
    }
    std::optional<MainWindowGeometry> geometry;
    if (auto window = app.get_window("main")) {
        auto read = read_main_window_geometry(*window);
        if (read) {
            geometry = *read;
        } else {
            base::log_line(kTag, "failed to read geometry after restore: " + read.error());
        }
    }
    {
        auto guard = stored->guard.lock();
        if (!guard) return log_guard_poisoned();
        if (!(*guard)->restoring || (*guard)->active_generation != generation) return;
        (*guard)->restoring = false;
    }
    std::optional<MainWindowPlacement> target;
    if (auto placement = stored->placement.lock()) target = **placement;
    const SettleEnd end = *stored->end.lock_ignoring_poison();
    if (!geometry) return;
    const core::WindowPosition now{geometry->x, geometry->y};
    if (end == SettleEnd::AdoptPlace || !target) {
        set_placed_at(app, now);
        return;
    }
    const bool moved = std::abs(std::int64_t{geometry->x} - target->x) > 1 ||
                       std::abs(std::int64_t{geometry->y} - target->y) > 1 ||
                       std::fabs(geometry->width - target->width) > 1.0 ||
                       std::fabs(geometry->height - target->height) > 1.0;
    if (!moved) {
        set_placed_at(app, now);
        return;
    }
    // Moved on since the restore put it there: the place is the user's.
    set_placed_at(app, std::nullopt);
    capture_main_window_geometry(app);
}

void end_restore_after(const shell::App& app, std::uint64_t generation) {
    app.after_on_main(kMainWindowRestoreSettle, [generation](shell::App& main) { finish_restore(main, generation); });
}

void persist_position_after_quiet(const shell::App& app, std::uint64_t sequence, core::WindowPosition position) {
    shell::App handle = app;
    app.runtime().after(kMainWindowCaptureQuiet, [handle, sequence, position] {
        if (main_window_restore_state(handle)->capture_sequence.load() != sequence) return;
        if (is_main_window_restore_active(handle)) return;
        if (auto written = persist_main_window_position(handle, sequence, position); !written) {
            base::log_line(kTag, "failed to persist position: " + written.error());
        }
    });
}

}  // namespace

base::Result<std::optional<MainWindowGeometry>> read_main_window_geometry(const shell::Window& window) {
    if (outside_normal_state(window)) return std::optional<MainWindowGeometry>{};
    auto position = window.outer_position();
    if (!position) return base::fail(position.error());
    auto size = window.inner_size();
    if (!size) return base::fail(size.error());
    const double scale = usable_scale(window.scale_factor().value_or(1.0));
    const double width = size->width / scale;
    const double height = size->height / scale;
    if (!(std::isfinite(width) && width > 0 && std::isfinite(height) && height > 0)) {
        return std::optional<MainWindowGeometry>{};
    }
    return std::optional<MainWindowGeometry>{MainWindowGeometry{
        position->x, position->y, std::clamp(width, kMainWindowMinWidth, kMainWindowMaxLength),
        std::clamp(height, kMainWindowMinHeight, kMainWindowMaxLength)}};
}

std::optional<MainWindowPlacement> main_window_size_rule(std::span<const core::MonitorWorkArea> monitors,
                                                         std::size_t index, double requested_width,
                                                         double requested_height, core::WindowPosition saved) {
    if (index >= monitors.size()) return std::nullopt;
    const core::MonitorWorkArea& m = monitors[index];
    const double s = usable_scale(m.scale);
    const double width = fitted_length(m.width / s, kMainWindowMinWidth, requested_width);
    const double height = fitted_length(m.height / s, kMainWindowMinHeight, requested_height);
    const std::int64_t pw = core::physical_length(width, s);
    const std::int64_t ph = core::physical_length(height, s);
    const std::int64_t x = m.x;
    const std::int64_t y = m.y;
    const std::int64_t right = x + std::int64_t{m.width};
    const std::int64_t bottom = y + std::int64_t{m.height};
    const std::int64_t px = saved.x;
    const std::int64_t py = saved.y;
    if (!(px < right && x < px + pw && py < bottom && y < py + ph)) return std::nullopt;
    return MainWindowPlacement{width, height, clamp_to_i32(std::clamp(px, x, std::max(x, right - pw))),
                               clamp_to_i32(std::clamp(py, y, std::max(y, bottom - ph)))};
}

MainWindowPlacement center_main_window(double requested_width, double requested_height,
                                       const core::MonitorWorkArea& area) {
    const double s = usable_scale(area.scale);
    const double width = fitted_length(area.width / s, kMainWindowMinWidth, requested_width);
    const double height = fitted_length(area.height / s, kMainWindowMinHeight, requested_height);
    const std::int64_t pw = core::physical_length(width, s);
    const std::int64_t ph = core::physical_length(height, s);
    // Integer division truncates toward zero, also when the window is the larger.
    const std::int64_t x = std::int64_t{area.x} + (std::int64_t{area.width} - pw) / 2;
    const std::int64_t y = std::int64_t{area.y} + (std::int64_t{area.height} - ph) / 2;
    return MainWindowPlacement{width, height, clamp_to_i32(x), clamp_to_i32(y)};
}

std::optional<shell::Monitor> current_or_primary_monitor(std::optional<shell::Monitor> current,
                                                         const shell::App& app) {
    if (current) return current;
    return app.backend().primary_monitor();
}

base::Status restore_main_window_geometry(const shell::App& app, const shell::Window& window) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    std::optional<core::WindowPosition> saved;
    {
        auto settings = state->settings.lock();
        if (!settings) return base::fail(std::string(base::kPoisonedLock));
        saved = (*settings)->main_window_position;
    }
    const bool abnormal = outside_normal_state(window);
    auto restore = main_window_restore_state(app);
    if (!saved) {
        restore->restore_pending.store(false);
        return base::ok();
    }
    if (abnormal) {
        restore->restore_pending.store(true);
        return base::ok();
    }
    auto geometry = read_main_window_geometry(window);
    if (!geometry) return base::fail(geometry.error());
    if (!*geometry) {
        restore->restore_pending.store(true);
        return base::ok();
    }
    const MainWindowGeometry& now = **geometry;

    const auto areas = core::monitor_work_areas(app.backend().monitors());
    std::optional<MainWindowPlacement> target;
    if (auto chosen = core::monitor_with_largest_overlap(areas, shell::PhysicalPosition{saved->x, saved->y}, now.width,
                                                   now.height)) {
        target = main_window_size_rule(areas, *chosen, now.width, now.height, *saved);
    }
    if (!target) {
        // The saved place is on no monitor any more: centre the window where it is.
        auto monitor = current_or_primary_monitor(current_monitor(app, window), app);
        if (!monitor) return base::ok();
        target = center_main_window(now.width, now.height, core::monitor_work_area(*monitor));
    }

    auto generation = begin_main_window_restore(app, *target);
    if (!generation) return base::fail(std::string(kGuardPoisoned));
    // Only the position moves: the size served to pull the window onto the work area.
    auto moved = window.set_position(shell::PhysicalPosition{target->x, target->y});
    end_restore_after(app, *generation);
    if (!moved) return moved;
    restore->restore_pending.store(false);
    return base::ok();
}

std::optional<std::uint64_t> begin_main_window_restore(const shell::App& app, const MainWindowPlacement& target,
                                                       SettleEnd end) {
    auto stored = main_window_restore_state(app);
    stored->capture_sequence.fetch_add(1);
    if (auto placement = stored->placement.lock()) **placement = target;
    *stored->end.lock_ignoring_poison() = end;
    auto guard = stored->guard.lock();
    if (!guard) return std::nullopt;
    (*guard)->generation_counter += 1;
    (*guard)->restoring = true;
    (*guard)->active_generation = (*guard)->generation_counter;
    return (*guard)->active_generation;
}

bool is_main_window_restore_active(const shell::App& app) {
    auto guard = main_window_restore_state(app)->guard.lock();
    if (!guard) {
        log_guard_poisoned();
        return true;
    }
    return (*guard)->restoring;
}

namespace {

// What every capture and presentation does first: nothing during a pet display
// recovery, a settling restore pushed a second further out, a pending restore made
// now. Answers the window when none of these took the call.
std::optional<shell::Window> window_to_capture(const shell::App& app, MainWindowRestoreState& state) {
    if (pet_display_recovery_active(app)) return std::nullopt;

    std::optional<std::uint64_t> extended;
    {
        auto guard = state.guard.lock();
        if (!guard) {
            log_guard_poisoned();
            return std::nullopt;
        }
        if ((*guard)->restoring) {
            // Each move while a restore settles pushes its end a full second out;
            // the timer already waiting finds a newer generation and lets go.
            (*guard)->generation_counter += 1;
            (*guard)->active_generation = (*guard)->generation_counter;
            extended = (*guard)->active_generation;
        }
    }
    if (extended) {
        end_restore_after(app, *extended);
        return std::nullopt;
    }

    auto window = app.get_window("main");
    if (!window) return std::nullopt;
    if (state.restore_running.load()) return std::nullopt;

    if (state.restore_pending.load()) {
        if (outside_normal_state(*window)) return std::nullopt;
        bool idle = false;
        if (!state.restore_running.compare_exchange_strong(idle, true)) return std::nullopt;
        auto restored = restore_main_window_geometry(app, *window);
        state.restore_running.store(false);
        if (!restored) base::log_line(kTag, "failed to restore pending geometry: " + restored.error());
        return std::nullopt;
    }
    return window;
}

}  // namespace

void capture_main_window_geometry(const shell::App& app) {
    if (!app.on_main_thread()) {
        shell::App handle = app;
        handle.run_on_main_thread([handle] { capture_main_window_geometry(handle); });
        return;
    }
    auto state = main_window_restore_state(app);
    auto window = window_to_capture(app, *state);
    if (!window) return;

    auto geometry = read_main_window_geometry(*window);
    if (!geometry) return base::log_line(kTag, "failed to capture geometry: " + geometry.error());
    if (!*geometry) return;
    const core::WindowPosition position{(*geometry)->x, (*geometry)->y};
    // Still where it was put (a resize, a close, the desktop's late word on its own
    // placement): the user has chosen no place yet.
    if (const auto placed = placed_at(app); placed && placed->x == position.x && placed->y == position.y) return;
    set_placed_at(app, std::nullopt);
    const std::uint64_t sequence = state->capture_sequence.fetch_add(1) + 1;
    persist_position_after_quiet(app, sequence, position);
}

void settle_main_window_after_presentation(const shell::App& app, bool came_up) {
    if (!app.on_main_thread()) {
        shell::App handle = app;
        handle.run_on_main_thread([handle, came_up] { settle_main_window_after_presentation(handle, came_up); });
        return;
    }
    auto state = main_window_restore_state(app);
    auto window = window_to_capture(app, *state);
    if (!window || !came_up) return;
    // The desktop places a window as it maps it, and may move it again while it frames
    // it: that is settled before any move counts as the user's.
    auto geometry = read_main_window_geometry(*window);
    if (!geometry || !*geometry) return;
    const MainWindowGeometry& now = **geometry;
    auto generation =
        begin_main_window_restore(app, MainWindowPlacement{now.width, now.height, now.x, now.y}, SettleEnd::AdoptPlace);
    if (generation) end_restore_after(app, *generation);
}

void fit_main_window_to_work_area(const shell::App& app, const shell::Window& window) {
    auto monitor = current_or_primary_monitor(current_monitor(app, window), app);
    if (!monitor) return;
    const core::MonitorWorkArea area = core::monitor_work_area(*monitor);
    const double s = usable_scale(area.scale);
    // The page and the desktop's frame around it must both fit.
    const std::int64_t frame = core::physical_length(kMainWindowFrameAllowance, s);
    const std::int64_t room_width = std::int64_t{area.width} - frame;
    const std::int64_t room_height = std::int64_t{area.height} - frame;
    if (room_width < 1 || room_height < 1) return;
    // Smaller than the work area, a window manager can itself shrink a window that
    // comes up too large; it never goes below the window's smallest size.
    const shell::LogicalSize least{std::fmin(kMainWindowMinWidth, std::floor(static_cast<double>(room_width) / s)),
                                   std::fmin(kMainWindowMinHeight, std::floor(static_cast<double>(room_height) / s))};
    if (auto limited = window.set_min_size(least); !limited) {
        base::log_line(kTag, "failed to limit the window's size: " + limited.error());
    }
    auto size = window.inner_size();
    if (!size || (size->width <= room_width && size->height <= room_height)) return;
    const shell::PhysicalSize fitted{static_cast<std::uint32_t>(std::min<std::int64_t>(size->width, room_width)),
                                     static_cast<std::uint32_t>(std::min<std::int64_t>(size->height, room_height))};
    if (auto resized = window.set_size(fitted); !resized) {
        return base::log_line(kTag, "failed to fit the window to its screen: " + resized.error());
    }
    auto position = window.outer_position();
    const std::int64_t right = std::int64_t{area.x} + area.width;
    const std::int64_t bottom = std::int64_t{area.y} + area.height;
    const bool inside = position && position->x >= area.x && position->y >= area.y &&
                        std::int64_t{position->x} + fitted.width <= right &&
                        std::int64_t{position->y} + fitted.height <= bottom;
    shell::PhysicalPosition placed = position.value_or(shell::PhysicalPosition{area.x, area.y});
    if (!inside) {
        placed = shell::PhysicalPosition{
            clamp_to_i32(std::int64_t{area.x} + (std::int64_t{area.width} - fitted.width) / 2),
            clamp_to_i32(std::int64_t{area.y} + (std::int64_t{area.height} - fitted.height) / 2)};
        if (auto moved = window.set_position(placed); !moved) {
            base::log_line(kTag, "failed to place the fitted window: " + moved.error());
        }
    }
    // The program's own resize and move are no place of the user's.
    set_placed_at(app, core::WindowPosition{placed.x, placed.y});
}

base::Status persist_main_window_position(const shell::App& app, std::uint64_t sequence,
                                          core::WindowPosition position) {
    auto restore = main_window_restore_state(app);
    core::SettingsWrite how;
    // Written as it is: normalising here could rewrite fields another change owns.
    how.normalize = false;
    how.announce = core::SettingsAnnounce::none;
    how.veto = [&app]() -> base::Result<bool> {
        auto recovery = pet_window::hold_pet_display_recovery(app);
        if (!recovery) return base::fail(recovery.error());
        // The desktop moves windows about during a recovery; a position read then is not the user's.
        return *recovery && (*recovery)->pending;
    };
    auto written = core::write_settings(app, how, [&](core::Settings& copy) -> base::Result<bool> {
        if (restore->capture_sequence.load() != sequence) return false;
        const auto& saved = copy.main_window_position;
        if (saved && saved->x == position.x && saved->y == position.y) return false;
        copy.main_window_position = position;
        return true;
    });
    if (!written) return base::fail(written.error().text);
    return base::ok();
}

bool pet_display_recovery_active(const shell::App& app) { return pet_window::is_pet_display_recovery_pending(app); }

}  // namespace main_window
