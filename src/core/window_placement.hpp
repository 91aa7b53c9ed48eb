#pragma once
// Where windows go: which monitor a rectangle belongs to, how a saved position is
// pulled back onto a work area, where a window goes by default, and how a window
// is shown or raised without taking the keyboard focus. Every window of the
// program is placed by these rules so that they all agree (the pet window's own
// rules, built on these, are in pet_window/placement). Nothing here keeps state;
// coordinates are physical desktop pixels unless a name says logical.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/geometry.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace core {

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
// An integer saturated to the 32-bit range.
std::int32_t clamp_to_i32(std::int64_t value);
// Rounded (halves away from zero) into [low, 4294967295]; NaN gives `low`.
std::uint32_t rounded_length(double value, double low);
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

// A saved position pulled into the work area it lands on; off every work area, into
// the nearest one. None only without monitors.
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
// The window's outer rectangle as the desktop reports it.
base::Result<shell::PhysicalRect> window_outer_rect(const shell::Window& window);
// The monitor the window is on (see monitor_under_window); none without monitors.
// The shell has no query for a window's monitor; it is derived from the window's
// outer rectangle the way desktops answer it.
base::Result<std::optional<shell::Monitor>> current_monitor(const shell::App& app, const shell::Window& window);

// Where a window of the given logical size goes: the saved position pulled onto
// its monitor (or the nearest one, see clamp_saved_position); without one, the
// default corner of the main window's monitor (else the primary monitor). None
// without any monitor.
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

}  // namespace core
