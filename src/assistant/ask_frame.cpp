/*
 * Measures, limits and moves the Ask window, converting between the page's pixels (doubles) and
 * physical pixels (integers) with ask_page_scale. The mode is a single settings flag, read afresh
 * through read_ask_panel_mode and written by the two commands that report on the conversation. The
 * stretch state from ask_state keeps the resting frame while the window covers its monitor, so
 * growing to a panel during a stretch edits that saved frame and leaves the window alone. Commands
 * that change the frame set the size first, then the position.
 */
#include "assistant/ask_frame.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assistant/ask_services.hpp"
#include "base/guarded.hpp"
#include "base/log.hpp"
#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "pet_window/layout.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace assistant {
namespace {

constexpr const char* kLogTag = "ask-window";

// When the range is inverted, `low` wins: clamp_i64(50, 0, -100) gives 0. This happens when a
// window is larger than its work area, and std::clamp would be undefined there.
std::int64_t clamp_i64(std::int64_t value, std::int64_t low, std::int64_t high) {
    return std::min(std::max(value, low), std::max(high, low));
}

// The comparisons are strict, so rectangles that merely share an edge do not overlap.
bool overlaps(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, const shell::PhysicalRect& area) {
    const std::int64_t ax = area.position.x;
    const std::int64_t ay = area.position.y;
    return y + h > ay && x + w > ax && ax + std::int64_t{area.size.width} > x &&
           ay + std::int64_t{area.size.height} > y;
}

base::Result<shell::Window> ask_window(const shell::App& app) {
    auto window = app.get_window("ask");
    if (!window) return base::fail("Ask window not found");
    return *window;
}

// The work area of the monitor under the window; none when it cannot be read or the
// window stands off every monitor.
std::optional<shell::PhysicalRect> work_area_under(const shell::App& app, const shell::Window& window) {
    auto position = window.outer_position();
    auto size = window.outer_size();
    if (!position || !size) return std::nullopt;
    if (auto monitor = monitor_of_window(app, {*position, *size})) return monitor->work_area;
    return std::nullopt;
}

// Brings a bar up to the default panel size. The minimum is applied even to a hidden window, but
// the growth itself is done only for a visible one.
base::Status grow_to_panel(const shell::App& app) {
    auto window = ask_window(app);
    if (!window) return base::fail(window.error());
    apply_ask_min_size(app, *window, true);
    auto visible = window->is_visible();
    if (!visible) return base::fail(visible.error());
    if (!*visible) return base::ok();
    const double s = ask_page_scale(*window);
    // At scale 1.25 the targets are 550 and 874, the latter rounded from 873.75.
    const std::uint32_t target_w = physical_extent(kPanelDefaultWidth, s);
    const std::uint32_t target_h = physical_extent(kPanelDefaultHeight, s);
    auto position = window->outer_position();
    if (!position) return base::fail(position.error());
    auto size = window->outer_size();
    if (!size) return base::fail(size.error());
    const auto work_area = work_area_under(app, *window);

    auto state = ask_state(app);
    auto expand = state->expand.lock();
    if (!expand) return base::fail(kAskExpandPoisoned);
    // The window covers the monitor now, so the saved frame grows in its place, and leaving the
    // stretch then restores a panel instead of the old bar.
    if ((*expand)->expanded) {
        auto& e = **expand;
        if (e.saved_width < target_w || e.saved_height < target_h) {
            auto grown = grow_ask_rect_in_work_area({{e.saved_x, e.saved_y}, {e.saved_width, e.saved_height}}, target_w,
                                                    target_h, work_area);
            e.saved_x = grown.position.x;
            e.saved_y = grown.position.y;
            e.saved_width = grown.size.width;
            e.saved_height = grown.size.height;
        }
        return base::ok();
    }
    // A window already big enough both ways keeps its place too, and is not pulled into the work
    // area.
    if (size->width >= target_w && size->height >= target_h) return base::ok();
    auto grown = grow_ask_rect_in_work_area({*position, *size}, target_w, target_h, work_area);
    if (auto sized = window->set_size(grown.size); !sized) return sized;
    return window->set_position(grown.position);
}

}  // namespace

// Missing app state reads as bar mode, the same as a poisoned lock.
bool read_ask_panel_mode(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return false;
    auto settings = state->settings.lock();
    return settings ? (*settings)->ask_conversation_present : false;
}

std::string panel_mode_word(bool panel) { return panel ? "panel" : "bar"; }

// A remembered 500 x 600 opens as 500 x 729, and 300 x 400 is raised to 390 x 609. If either
// number is not finite, both are dropped for the default.
std::pair<double, double> panel_default_frame(const std::optional<std::array<double, 2>>& remembered) {
    if (!remembered || !std::isfinite((*remembered)[0]) || !std::isfinite((*remembered)[1])) {
        return {kPanelDefaultWidth, kPanelDefaultHeight};
    }
    return {std::max((*remembered)[0], kAskMinWidth), std::max((*remembered)[1], 480.0) + kPanelChromeHeight};
}

// Settings that cannot be read already count as bar mode in the first check, so they normally give
// 390 x 233 and not the panel fallback.
std::pair<double, double> ask_default_frame(const shell::App& app) {
    if (!read_ask_panel_mode(app)) return {kAskMinWidth, kBarHeight};
    auto state = app.try_state<core::AppState>();
    if (!state) return {kPanelDefaultWidth, kPanelDefaultHeight};
    auto settings = state->settings.lock();
    if (!settings) return {kPanelDefaultWidth, kPanelDefaultHeight};
    return panel_default_frame((*settings)->ask_panel_size);
}

double ask_min_height(bool panel) { return panel ? kPanelMinHeight : kBarHeight; }

double ask_page_scale(const shell::Window& ask) { return pet_window::window_scale_factor(ask); }

// A 1280 x 720 work area at scale 2 holds 640 x 360 page pixels, so a panel's minimum becomes 390
// x 360. Rounding down keeps the minimum from passing the work area once it is scaled back up. An
// empty work area or a scale of zero or less leaves the mode's own minimum.
std::pair<double, double> ask_min_frame(bool panel, double page_scale,
                                        const std::optional<shell::PhysicalRect>& work_area) {
    double width = kAskMinWidth;
    double height = ask_min_height(panel);
    if (work_area && page_scale > 0 && work_area->size.width > 0 && work_area->size.height > 0) {
        width = std::min(width, std::floor(work_area->size.width / page_scale));
        height = std::min(height, std::floor(work_area->size.height / page_scale));
    }
    return {width, height};
}

// With a page scale of 3 on a monitor scale of 2, the text factor is 1.5 and a minimum width of
// 390 is handed over as 585. The monitor scale is held to at least 1, which also rules out
// dividing by zero.
void apply_ask_min_size(const shell::App& app, const shell::Window& ask, bool panel) {
    const double s = ask_page_scale(ask);
    const auto [width, height] = ask_min_frame(panel, s, work_area_under(app, ask));
    // The window manager counts the hint in the monitor's scale; the text scale is ours.
    const double text = s / std::max(ask.scale_factor().value_or(1.0), 1.0);
    (void)ask.set_min_size({width * text, height * text});
}

// The limits are tested before the cast, because casting a double outside the target's range, or a
// NaN, is undefined. NaN becomes 0.
std::int32_t round_to_i32(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(rounded);
}

std::uint32_t physical_extent(double logical, double scale) {
    const double value = std::round(logical * scale);
    // Written as a negation so that NaN, which fails every comparison, also ends up as 1.
    if (!(value >= 1)) return 1;
    if (value >= 4294967295.0) return 4294967295U;
    return static_cast<std::uint32_t>(value);
}

// A 390 x 233 bar at (100, 100) grown to 440 x 699 starts at x = 100 + 390 - 440 = 50 and y = 100
// + 233 - 699 = -366. In a 1920 x 1080 work area at the origin, y is then pulled to 0, giving (50,
// 0).
shell::PhysicalRect grow_ask_rect_in_work_area(const shell::PhysicalRect& rect, std::uint32_t min_width,
                                               std::uint32_t min_height,
                                               const std::optional<shell::PhysicalRect>& work_area) {
    std::uint32_t w = std::max(rect.size.width, min_width);
    std::uint32_t h = std::max(rect.size.height, min_height);
    if (work_area && work_area->size.width > 0 && work_area->size.height > 0) {
        // The cap limits growth but never shrinks: a window 2000 wide over a 1920 work area stays
        // 2000 wide, and the clamp below then lines it up with the area's left edge.
        w = std::min(w, std::max(rect.size.width, work_area->size.width));
        h = std::min(h, std::max(rect.size.height, work_area->size.height));
    }
    std::int64_t x = clamp_to_i32(std::int64_t{rect.position.x} + rect.size.width - std::int64_t{w});
    std::int64_t y = clamp_to_i32(std::int64_t{rect.position.y} + rect.size.height - std::int64_t{h});
    // A rectangle wholly outside the work area is left there and not dragged onto it.
    if (work_area && overlaps(x, y, w, h, *work_area)) {
        const std::int64_t ax = work_area->position.x;
        const std::int64_t ay = work_area->position.y;
        x = clamp_i64(x, ax, ax + std::int64_t{work_area->size.width} - w);
        y = clamp_i64(y, ay, ay + std::int64_t{work_area->size.height} - h);
    }
    return {{clamp_to_i32(x), clamp_to_i32(y)}, {w, h}};
}

// The right and bottom edges are excluded, so a middle on the border of two adjoining monitors
// belongs to one of them. With a monitor spanning 0 to 1920, x = 1920 falls to the neighbour on
// its right.
std::optional<shell::Monitor> monitor_of_window(const shell::App& app, const shell::PhysicalRect& outer) {
    const std::int64_t cx = std::int64_t{outer.position.x} + outer.size.width / 2;
    const std::int64_t cy = std::int64_t{outer.position.y} + outer.size.height / 2;
    for (const auto& monitor : app.backend().monitors()) {
        const auto& b = monitor.bounds;
        if (cx >= b.position.x && cx < std::int64_t{b.position.x} + b.size.width && cy >= b.position.y &&
            cy < std::int64_t{b.position.y} + b.size.height) {
            return monitor;
        }
    }
    return std::nullopt;
}

base::Status store_settings_quietly(const shell::App& app, const std::function<void(core::Settings&)>& change) {
    core::SettingsWrite how;
    how.announce = core::SettingsAnnounce::none;
    auto written = core::write_settings(app, how, [&](core::Settings& copy) -> base::Result<bool> {
        change(copy);
        return true;
    });
    if (!written) return base::fail(written.error().text);
    return base::ok();
}

base::Result<base::Json> get_ask_panel_mode(const shell::App& app, const std::string& caller) {
    if (caller != "main" && caller != "ask") return base::fail("Ask panel mode is unavailable to this window");
    return base::Json(panel_mode_word(read_ask_panel_mode(app)));
}

// Writes only when the flag differs, and answers with the mode read back after the write. The
// window's size is left alone here; mark_ask_message_sent is the command that grows it.
base::Result<base::Json> set_ask_conversation_present(const shell::App& app, const std::string& caller,
                                                      bool present) {
    if (caller != "ask") return base::fail("Only the Ask window reports its conversation cache");
    if (read_ask_panel_mode(app) != present) {
        auto stored = store_settings_quietly(app, [present](core::Settings& s) { s.ask_conversation_present = present; });
        if (!stored) return base::fail(stored.error());
    }
    return base::Json(panel_mode_word(read_ask_panel_mode(app)));
}

// The mode is stored before the window grows. A failed growth is therefore only logged, as panel
// mode already holds, and later sends return early without resizing anything.
base::Result<base::Json> mark_ask_message_sent(const shell::App& app, const std::string& caller) {
    if (caller != "ask") return base::fail("Only the Ask window reports sent messages");
    if (read_ask_panel_mode(app)) return base::Json("panel");
    auto stored = store_settings_quietly(app, [](core::Settings& s) { s.ask_conversation_present = true; });
    if (!stored) return base::fail(stored.error());
    if (auto grown = grow_to_panel(app); !grown) {
        base::log_line(kLogTag, "failed to apply Panel mode after first send: " + grown.error());
    }
    return base::Json("panel");
}

base::Result<base::Json> get_ask_window_frame(const shell::App& app, const std::string& caller) {
    if (caller != "ask") return base::fail("Ask frame is only available to the Ask window");
    auto window = ask_window(app);
    if (!window) return base::fail(window.error());
    // Read for its error alone: a window that cannot report a scale fails the command, while the
    // divisions below use ask_page_scale.
    auto scale = window->scale_factor();
    if (!scale) return base::fail(scale.error());
    // A desktop that reports no scale must not turn the frame into infinities.
    const double s = ask_page_scale(*window);
    auto position = window->outer_position();
    if (!position) return base::fail(position.error());
    auto size = window->outer_size();
    if (!size) return base::fail(size.error());
    const auto [min_width, min_height] =
        ask_min_frame(read_ask_panel_mode(app), s, work_area_under(app, *window));
    base::Json frame = base::Json::object();
    frame["x"] = position->x / s;
    frame["y"] = position->y / s;
    frame["width"] = size->width / s;
    frame["height"] = size->height / s;
    frame["min_width"] = min_width;
    frame["min_height"] = min_height;
    return frame;
}

// Sizes below the mode's minimum are raised with x and y unchanged, so the extra goes to the right
// and bottom. At scale 1.5 an x of 100.5 lands on 151, rounded from 150.75.
base::Result<base::Json> set_ask_window_frame(const shell::App& app, const std::string& caller, double x, double y,
                                              double width, double height) {
    if (caller != "ask") return base::fail("Ask frame is only available to the Ask window");
    // Without this test a NaN width would pass through std::max unchanged and come out of
    // physical_extent as 1.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) {
        return base::fail("Ask frame must be finite");
    }
    auto window = ask_window(app);
    if (!window) return base::fail(window.error());
    const double s = ask_page_scale(*window);
    const auto [min_width, min_height] =
        ask_min_frame(read_ask_panel_mode(app), s, work_area_under(app, *window));
    const double w = std::max(width, min_width);
    const double h = std::max(height, min_height);
    if (auto sized = window->set_size({physical_extent(w, s), physical_extent(h, s)}); !sized) {
        return base::fail(sized.error());
    }
    if (auto moved = window->set_position({round_to_i32(x * s), round_to_i32(y * s)}); !moved) {
        return base::fail(moved.error());
    }
    return base::Json(nullptr);
}

base::Result<base::Json> begin_ask_edge_resize(const std::string& caller, const std::string&) {
    if (caller != "ask") return base::fail("Ask edge resize is only available to the Ask window");
    // The page resizes from its own edges through the frame commands on this desktop.
    return base::Json(nullptr);
}

// Stretches the window over its monitor or puts it back. The stretch lock is held throughout, so
// the saved frame and the flag change together with respect to others who take that lock.
base::Result<base::Json> set_ask_window_expanded(const shell::App& app, const std::string& caller, bool expanded) {
    if (caller != "ask") return base::fail("Ask expand is only available to the Ask window");
    auto window = ask_window(app);
    if (!window) return base::fail(window.error());
    auto state = ask_state(app);
    auto expand = state->expand.lock();
    if (!expand) return base::fail(kAskExpandPoisoned);
    auto& e = **expand;
    if (!expanded) {
        const bool was = std::exchange(e.expanded, false);
        // Without a stretch to undo, the saved frame is not the user's current one and must not be
        // applied.
        if (!was) return base::Json(nullptr);
        if (auto sized = window->set_size({e.saved_width, e.saved_height}); !sized) return base::fail(sized.error());
        if (auto moved = window->set_position({e.saved_x, e.saved_y}); !moved) return base::fail(moved.error());
        return base::Json(nullptr);
    }
    auto position = window->outer_position();
    if (!position) return base::fail(position.error());
    auto size = window->outer_size();
    if (!size) return base::fail(size.error());
    // The frame and monitor are found before the state changes, so a failure up to here leaves the
    // saved frame and flag as they were.
    auto monitor = monitor_of_window(app, {*position, *size});
    if (!monitor) return base::fail("no monitor available for Ask window");
    // Only the first stretch saves the frame. A repeated one would save the stretched frame over
    // the user's own, so it just refits the window to the monitor now under it.
    if (!e.expanded) {
        e.saved_x = position->x;
        e.saved_y = position->y;
        e.saved_width = size->width;
        e.saved_height = size->height;
        e.expanded = true;
    }
    const auto& b = monitor->bounds;
    // Keeps clear of a bar at the top of the screen but covers the full width and runs to the
    // monitor's bottom edge. With bounds of 1080 from y 0 and a work area starting at 32, top is
    // 32 and the height 1048.
    const std::int32_t top = std::max(b.position.y, monitor->work_area.position.y);
    const std::int64_t height = std::max<std::int64_t>(std::int64_t{b.position.y} + b.size.height - top, 0);
    if (auto sized = window->set_size({b.size.width, static_cast<std::uint32_t>(height)}); !sized) {
        return base::fail(sized.error());
    }
    if (auto moved = window->set_position({b.position.x, top}); !moved) return base::fail(moved.error());
    return base::Json(nullptr);
}

}  // namespace assistant
