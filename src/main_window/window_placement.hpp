#pragma once
// Where windows go: which monitor a rectangle belongs to, where the pet window
// must stand for its stage to land on a point, how a saved position is pulled
// back onto a work area, which display shows the visible pet, and how a window
// is shown or raised without taking the keyboard focus. Every window of the
// program is placed by these rules so that they all agree. Nothing here keeps
// state; coordinates are physical desktop pixels unless a name says logical.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/pet_window_layout.hpp"
#include "shell/geometry.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace main_window {

// A monitor reduced to its work area and a scale of at least 1.0.
struct MonitorWorkArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1.0;
    bool operator==(const MonitorWorkArea&) const = default;
};

MonitorWorkArea monitor_work_area(const shell::Monitor& monitor);
// In the shell's order, so that an index names the same monitor in both lists.
std::vector<MonitorWorkArea> monitor_work_areas(std::span<const shell::Monitor> monitors);

// ---- rounding shared by every placement ------------------------------------
// Nearest integer, halves away from zero, saturated to the 32-bit range; NaN is 0.
std::int32_t saturating_i32(double value);
// A logical length on a monitor of `scale`, rounded like above and kept in
// [1, 4294967295] (NaN counts as the minimum) so that a window never vanishes.
std::uint32_t physical_length(double logical, double scale);

// ---- pure placement rules ----------------------------------------------------
// The monitor that a window of the given logical size at `top_left` belongs to:
// the largest overlap with a work area (sized per monitor by its own scale), then
// the centre nearest to the work area's centre, then the smaller x, then the
// smaller y. None when no work area overlaps.
std::optional<std::size_t> monitor_with_largest_overlap(std::span<const MonitorWorkArea> monitors,
                                                        shell::PhysicalPosition top_left, double logical_width,
                                                        double logical_height);
// The same choice for a rectangle already measured in physical pixels.
std::optional<std::size_t> monitor_with_largest_physical_overlap(std::span<const MonitorWorkArea> monitors,
                                                                 const shell::PhysicalRect& rect);

// Outer position of the pet window whose stage's top-left corner is `stage_point`.
shell::PhysicalPosition pet_window_origin_from_stage_point(std::span<const MonitorWorkArea> monitors,
                                                           shell::PhysicalPosition stage_point, double pet_scale);

// The square in which the pet is visible, from the window's real outer rectangle
// and its logical layout (the window may have been resized by the desktop).
shell::PhysicalRect visible_stage_square(shell::PhysicalPosition outer_position, shell::PhysicalSize outer_size,
                                         const pet_window::PetWindowLayout& layout);

// A saved position pulled into the work area it lands on; none when it lands on
// no work area.
std::optional<shell::PhysicalPosition> clamp_saved_position(std::span<const MonitorWorkArea> monitors,
                                                            shell::PhysicalPosition saved, double logical_width,
                                                            double logical_height);
// The default place: the work area's bottom-right corner, 40 logical pixels in
// from both edges, never left of or above the work area.
shell::PhysicalPosition default_corner_position(const shell::Monitor& monitor, double logical_width,
                                                double logical_height);

// The monitor a window is on, as the desktop reports it: the largest overlap of
// the window with a monitor's full bounds, else the nearest monitor; the first in
// list order on ties. None only without monitors.
std::optional<std::size_t> monitor_under_window(std::span<const shell::Monitor> monitors,
                                                const shell::PhysicalRect& window);

// ---- on the running application --------------------------------------------
// The pet window position for `stage_point` on the application's monitors.
base::Result<shell::PhysicalPosition> place_pet_window_on_monitors(const shell::App& app,
                                                                   shell::PhysicalPosition stage_point,
                                                                   double pet_scale);

// The display showing the visible pet of `pet_window`. When its geometry cannot
// be read it logs and falls back to the window's monitor, then the primary one.
base::Result<std::optional<shell::Monitor>> select_display_from_pet_geometry(const shell::App& app,
                                                                             const shell::Window& pet_window);

// Where a window of the given logical size goes: the saved position pulled onto
// its monitor, or the default corner of the main window's monitor (else the
// primary monitor). None without any monitor.
base::Result<std::optional<shell::PhysicalPosition>> clamp_window_to_monitor(
    const shell::App& app, std::optional<shell::PhysicalPosition> saved, double logical_width,
    double logical_height);

// Moves and sizes `window` over the monitor: its whole area, or its work area.
base::Status fit_window_to_rect(const shell::Window& window, const shell::Monitor& monitor, bool whole_monitor);

// Shows the window without giving it the keyboard focus. `display_name` names
// the window in error texts ("pet", "Reminder", ...).
base::Status show_window_without_activation(const shell::Window& window, std::string_view display_name);

// Puts the window above the others again without giving it the focus.
base::Status raise_window_topmost(const shell::Window& window, std::string_view display_name);

}  // namespace main_window
