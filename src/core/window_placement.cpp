/*
 * Decides which monitor a window belongs to and where on it the window may sit, and applies such
 * placements to windows. Positions and work areas are in physical pixels while most window sizes
 * arrive in logical ones, so a size is converted with each candidate monitor's own scale before it
 * is compared. clamp_window_to_monitor joins the parts: a saved position is pulled into the best
 * or nearest work area, and otherwise the window goes to a corner of the main window's monitor or
 * of the primary one. Edges are computed in 64 bits and squares in 128, then results are clamped
 * back to 32.
 */
#include "core/window_placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/log.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/window.hpp"

namespace core {

namespace {

// Squared distances of far-apart rectangles need more than 64 bits.
__extension__ using Wide = unsigned __int128;

// The largest 32-bit unsigned value, which a double holds exactly, so a length clamped to it can
// be cast without overflow.
constexpr double kMaxLength = 4294967295.0;
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// fmax keeps a NaN scale from poisoning every length computed with it.
double usable_scale(double scale_factor) { return std::fmax(scale_factor, 1.0); }

struct Overlap {
    std::uint64_t area = 0;
    Wide distance = 0;
};

// Measures how much of a pw by ph rectangle lies in the work area and how far apart the centres
// are. For a 1000x800 area at 0,0 and a 200x100 rectangle at 900,750 the shared part is 100x50, so
// the area is 5000; dx is 1800 + 200 - 1000 = 1000, dy is 1500 + 100 - 800 = 800, and the distance
// is 1640000.
Overlap measure(const MonitorWorkArea& m, std::int64_t x, std::int64_t y, std::uint32_t pw, std::uint32_t ph) {
    const std::int64_t mx = m.x;
    const std::int64_t my = m.y;
    // Held at 0 on each axis; otherwise a rectangle that misses on both would multiply two
    // negative lengths into a positive area.
    const std::int64_t ow = std::max<std::int64_t>(
        std::min(mx + std::int64_t{m.width}, x + std::int64_t{pw}) - std::max(x, mx), 0);
    const std::int64_t oh = std::max<std::int64_t>(
        std::min(my + std::int64_t{m.height}, y + std::int64_t{ph}) - std::max(y, my), 0);
    const Wide area = static_cast<Wide>(ow) * static_cast<Wide>(oh);
    Overlap result;
    result.area = area > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                    : static_cast<std::uint64_t>(area);
    // Twice the offset between the centres keeps everything in whole numbers.
    const std::int64_t dx = 2 * (x - mx) + std::int64_t{pw} - std::int64_t{m.width};
    const std::int64_t dy = 2 * (y - my) + std::int64_t{ph} - std::int64_t{m.height};
    // The sign goes before the cast, since a negative value would turn into a huge unsigned one.
    const Wide ax = static_cast<Wide>(dx < 0 ? -dx : dx);
    const Wide ay = static_cast<Wide>(dy < 0 ? -dy : dy);
    result.distance = ax * ax + ay * ay;
    return result;
}

// The monitor choice, with the rectangle's physical size given per monitor.
template <class SizeOn>
std::optional<std::size_t> choose_monitor(std::span<const MonitorWorkArea> monitors, shell::PhysicalPosition at,
                                          SizeOn size_on) {
    std::optional<std::size_t> best;
    Overlap best_overlap;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const MonitorWorkArea& m = monitors[i];
        const auto [pw, ph] = size_on(m);
        const Overlap overlap = measure(m, at.x, at.y, pw, ph);
        // Monitors that are not touched are passed over, so an empty result means the rectangle
        // lies outside every work area.
        if (overlap.area == 0) continue;
        bool better = !best.has_value();
        if (!better) {
            const MonitorWorkArea& b = monitors[*best];
            // More overlap wins, then the closer centre, then the smaller x, then the smaller y.
            // Take two 1000-wide monitors of equal height at x 0 and 1000, and a 200-wide window
            // at 900: both overlaps are 100 wide and dx is 1000 and -1000, so the left monitor
            // wins whatever the list order.
            if (overlap.area != best_overlap.area) {
                better = overlap.area > best_overlap.area;
            } else if (overlap.distance != best_overlap.distance) {
                better = overlap.distance < best_overlap.distance;
            } else if (m.x != b.x) {
                better = m.x < b.x;
            } else {
                better = m.y < b.y;
            }
        }
        if (better) {
            best = i;
            best_overlap = overlap;
        }
    }
    return best;
}

std::pair<std::uint32_t, std::uint32_t> logical_size_on(const MonitorWorkArea& m, double width, double height) {
    return {physical_length(width, m.scale), physical_length(height, m.scale)};
}

// Distance between two ranges whose ends are exclusive, 0 when they overlap. The added 1 keeps
// touching apart from overlapping: 0 to 10 against 10 to 20 gives 1, and a start of 25 against 10
// to 20 gives 6.
std::int64_t gap(std::int64_t start, std::int64_t end, std::int64_t low, std::int64_t high) {
    if (end <= low) return low - end + 1;
    if (start >= high) return start - high + 1;
    return 0;
}

// The work area nearest to a window of the given logical size at `top_left` (sized
// per monitor by its own scale): the smallest gap between them, the first in list
// order (the primary monitor first) on ties. None without monitors.
std::optional<std::size_t> nearest_work_area(std::span<const MonitorWorkArea> monitors,
                                             shell::PhysicalPosition top_left, double logical_width,
                                             double logical_height) {
    std::optional<std::size_t> best;
    Wide best_distance = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const MonitorWorkArea& m = monitors[i];
        const auto [pw, ph] = logical_size_on(m, logical_width, logical_height);
        const std::int64_t x = top_left.x;
        const std::int64_t y = top_left.y;
        const auto gx = static_cast<Wide>(gap(x, x + std::int64_t{pw}, m.x, std::int64_t{m.x} + m.width));
        const auto gy = static_cast<Wide>(gap(y, y + std::int64_t{ph}, m.y, std::int64_t{m.y} + m.height));
        // Compared as a square, which orders the monitors like the true distance and needs no
        // root.
        const Wide distance = gx * gx + gy * gy;
        if (!best || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace

std::int32_t clamp_to_i32(std::int64_t value) {
    // Values out of range stop at the limit instead of wrapping: 3000000000 becomes 2147483647.
    return static_cast<std::int32_t>(std::clamp(value, kI32Min, kI32Max));
}

// low must lie between 0 and kMaxLength, as it is both the lower bound and the answer for NaN. NaN
// is caught first because clamp would let it through and casting it to an integer is undefined.
// Halves round away from zero, so 2.5 gives 3.
std::uint32_t rounded_length(double value, double low) {
    const double rounded = std::round(value);
    if (std::isnan(rounded)) return static_cast<std::uint32_t>(low);
    return static_cast<std::uint32_t>(std::clamp(rounded, low, kMaxLength));
}

MonitorWorkArea monitor_work_area(const shell::Monitor& monitor) {
    const auto& area = monitor.work_area;
    return MonitorWorkArea{area.position.x, area.position.y, area.size.width, area.size.height,
                           usable_scale(monitor.scale_factor)};
}

std::vector<MonitorWorkArea> monitor_work_areas(std::span<const shell::Monitor> monitors) {
    std::vector<MonitorWorkArea> areas;
    areas.reserve(monitors.size());
    for (const auto& monitor : monitors) areas.push_back(monitor_work_area(monitor));
    return areas;
}

// Keeps negative values, and turns NaN into 0. Both limits are exact as doubles, so the cast stays
// in range: 1e12 gives 2147483647.
std::int32_t saturating_i32(double value) {
    const double rounded = std::round(value);
    if (std::isnan(rounded)) return 0;
    return static_cast<std::int32_t>(
        std::clamp(rounded, static_cast<double>(kI32Min), static_cast<double>(kI32Max)));
}

// A length is at least one pixel: 300 at scale 1.25 gives 375, while 0.2 at scale 1 gives 1 and
// not 0.
std::uint32_t physical_length(double logical, double scale) { return rounded_length(logical * scale, 1.0); }

std::optional<std::size_t> monitor_with_largest_overlap(std::span<const MonitorWorkArea> monitors,
                                                        shell::PhysicalPosition top_left, double logical_width,
                                                        double logical_height) {
    // A window 400 logical pixels wide is measured as 400 on a monitor of scale 1 and as 800 on
    // one of scale 2, the size it would have there.
    return choose_monitor(monitors, top_left, [&](const MonitorWorkArea& m) {
        return logical_size_on(m, logical_width, logical_height);
    });
}

std::optional<std::size_t> monitor_with_largest_physical_overlap(std::span<const MonitorWorkArea> monitors,
                                                                 const shell::PhysicalRect& rect) {
    // The size is already physical, so it is the same on each monitor and the scale plays no part.
    return choose_monitor(monitors, rect.position, [&](const MonitorWorkArea&) {
        return std::pair{rect.size.width, rect.size.height};
    });
}

std::optional<shell::PhysicalPosition> clamp_saved_position(std::span<const MonitorWorkArea> monitors,
                                                            shell::PhysicalPosition saved, double logical_width,
                                                            double logical_height) {
    auto chosen = monitor_with_largest_overlap(monitors, saved, logical_width, logical_height);
    // Off every work area (its monitor is gone, or the desktop shrank): the nearest
    // monitor takes the window, which comes in at the edge nearest to where it was.
    if (!chosen) chosen = nearest_work_area(monitors, saved, logical_width, logical_height);
    // Reached without a choice just when the monitor list is empty.
    if (!chosen) return std::nullopt;
    const MonitorWorkArea& m = monitors[*chosen];
    const auto [pw, ph] = logical_size_on(m, logical_width, logical_height);
    const std::int64_t x = saved.x;
    const std::int64_t y = saved.y;
    const std::int64_t mx = m.x;
    const std::int64_t my = m.y;
    const std::int64_t right = mx + std::int64_t{m.width};
    const std::int64_t bottom = my + std::int64_t{m.height};
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires; a window larger than the work area then starts at its left or top edge. In an area
    // from 0 to 1920, a 400-wide window saved at 1800 moves to 1520.
    return shell::PhysicalPosition{clamp_to_i32(std::clamp(x, mx, std::max(mx, right - std::int64_t{pw}))),
                                   clamp_to_i32(std::clamp(y, my, std::max(my, bottom - std::int64_t{ph})))};
}

shell::PhysicalPosition default_corner_position(const shell::Monitor& monitor, double logical_width,
                                                double logical_height) {
    const MonitorWorkArea m = monitor_work_area(monitor);
    const auto [pw, ph] = logical_size_on(m, logical_width, logical_height);
    // The margin scales with the monitor: 40 pixels at scale 1, 60 at 1.5. A 400-wide window on a
    // 1920-wide area at x 0 and scale 1 lands at 1920 - (400 + 40) = 1480.
    const std::int64_t margin = saturating_i32(40.0 * m.scale);
    const std::int64_t x = std::int64_t{m.x} + std::int64_t{m.width} - (std::int64_t{pw} + margin);
    const std::int64_t y = std::int64_t{m.y} + std::int64_t{m.height} - (std::int64_t{ph} + margin);
    // When window and margin do not fit, the left or top edge of the work area wins and the far
    // side hangs over.
    return shell::PhysicalPosition{clamp_to_i32(std::max<std::int64_t>(x, m.x)),
                                   clamp_to_i32(std::max<std::int64_t>(y, m.y))};
}

std::optional<std::size_t> monitor_under_window(std::span<const shell::Monitor> monitors,
                                                const shell::PhysicalRect& window) {
    const std::int64_t wx = window.position.x;
    const std::int64_t wy = window.position.y;
    // An empty window still sits somewhere: measure it as one pixel.
    const std::int64_t ww = std::max<std::int64_t>(window.size.width, 1);
    const std::int64_t wh = std::max<std::int64_t>(window.size.height, 1);
    std::optional<std::size_t> best;
    Wide best_area = 0;
    Wide best_gap = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        // Uses the full bounds and not the work area, so a window lying over a desktop panel still
        // counts as on that monitor.
        const auto& b = monitors[i].bounds;
        const std::int64_t bx = b.position.x;
        const std::int64_t by = b.position.y;
        const std::int64_t bw = b.size.width;
        const std::int64_t bh = b.size.height;
        const std::int64_t ow = std::max<std::int64_t>(std::min(bx + bw, wx + ww) - std::max(bx, wx), 0);
        const std::int64_t oh = std::max<std::int64_t>(std::min(by + bh, wy + wh) - std::max(by, wy), 0);
        const Wide area = static_cast<Wide>(ow) * static_cast<Wide>(oh);
        const Wide gx = static_cast<Wide>(gap(wx, wx + ww, bx, bx + bw));
        const Wide gy = static_cast<Wide>(gap(wy, wy + wh, by, by + bh));
        const Wide distance = gx * gx + gy * gy;
        // The first monitor is taken as it comes. After that a larger overlap wins, and the gap
        // decides just while neither monitor overlaps the window. Equal values keep the earlier
        // monitor, so list order matters here, unlike in choose_monitor.
        const bool better = !best || (area > best_area) || (area == 0 && best_area == 0 && distance < best_gap);
        if (better) {
            best = i;
            best_area = area;
            best_gap = distance;
        }
    }
    return best;
}

base::Result<shell::PhysicalRect> window_outer_rect(const shell::Window& window) {
    auto position = window.outer_position();
    if (!position) return base::fail(position.error());
    auto size = window.outer_size();
    if (!size) return base::fail(size.error());
    return shell::PhysicalRect{*position, *size};
}

// Has three outcomes: an error when the window's place or size cannot be read, an empty value when
// there are no monitors, and otherwise a copy of the monitor, since the list ends with this call.
base::Result<std::optional<shell::Monitor>> current_monitor(const shell::App& app, const shell::Window& window) {
    auto rect = window_outer_rect(window);
    if (!rect) return base::fail(rect.error());
    const auto monitors = app.backend().monitors();
    const auto index = monitor_under_window(monitors, *rect);
    if (!index) return std::optional<shell::Monitor>{};
    return std::optional<shell::Monitor>{monitors[*index]};
}

base::Result<std::optional<shell::PhysicalPosition>> clamp_window_to_monitor(
    const shell::App& app, std::optional<shell::PhysicalPosition> saved, double logical_width,
    double logical_height) {
    // With at least one monitor a saved position gets its answer here; with an empty list the code
    // goes on to the default corner.
    if (saved) {
        const auto areas = monitor_work_areas(app.backend().monitors());
        if (auto placed = clamp_saved_position(areas, *saved, logical_width, logical_height)) {
            return std::optional<shell::PhysicalPosition>{placed};
        }
    }
    std::optional<shell::Monitor> target;
    if (auto main = app.get_window("main")) {
        // A failed query and an empty answer both leave target unset, so the primary monitor steps
        // in and the error is not passed on.
        if (auto found = current_monitor(app, *main)) target = *found;
    }
    auto primary = app.backend().primary_monitor();
    if (!target) target = std::move(primary);
    // No monitor at all is a success with an empty value, which the caller has to tell apart from
    // a position.
    if (!target) return std::optional<shell::PhysicalPosition>{};
    return std::optional<shell::PhysicalPosition>{default_corner_position(*target, logical_width, logical_height)};
}

base::Status fit_window_to_rect(const shell::Window& window, const shell::Monitor& monitor, bool whole_monitor) {
    const shell::PhysicalRect& rect = whole_monitor ? monitor.bounds : monitor.work_area;
    // Moves first, then sizes; a failed move is returned at once and leaves the size as it was.
    if (auto moved = window.set_position(rect.position); !moved) return moved;
    return window.set_size(rect.size);
}

base::Status show_window_without_activation(const shell::Window& window,
                                            [[maybe_unused]] std::string_view display_name) {
    // Mapped without the focus, so the window the user types in keeps it.
    return window.show_without_activation();
}

base::Status raise_window_topmost(const shell::Window& window, std::string_view display_name) {
    // Set again even when already on top: the desktop then lifts the window above
    // whatever went on top since, without handing it the focus.
    if (auto raised = window.set_always_on_top(true); !raised) {
        return base::fail("failed to raise the " + std::string(display_name) + " window: " + raised.error());
    }
    return base::ok();
}

}  // namespace core
