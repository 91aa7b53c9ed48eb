/*
 * Puts the chat panel on screen and numbers each showing of the hidden window. A presentation has
 * a fixed order: refuse what is not allowed, size and place the window, let the overlay
 * reconciliation show it, issue the id, then focus the window and announce that id. A window
 * already visible skips the placement and is focused again under its present id. The pet
 * placement, the expanded flag and the counter live in the shared AskState. The geometry beside
 * the pet is computed from plain input, apart from the calls that move the window.
 */
#include "assistant/ask_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assistant/ask_close.hpp"
#include "assistant/ask_frame.hpp"
#include "assistant/ask_native_state.hpp"
#include "assistant/tutorial_runtime.hpp"
#include "base/log.hpp"
#include "core/app_state.hpp"
#include "core/overlay_reconciliation.hpp"
#include "core/overlay_window.hpp"
#include "pet_window/layout.hpp"
#include "pet_window/placement.hpp"
#include "pet_window/visibility.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace assistant {
namespace {

// Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
std::int64_t round_i64(double value) { return static_cast<std::int64_t>(std::llround(value)); }

std::int32_t saturate_i32(std::int64_t value) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// When high lies below low, low wins, so a panel too large for its range starts at the left or top
// edge: clamp_between(50, 100, 80) gives 100.
std::int64_t clamp_between(std::int64_t value, std::int64_t low, std::int64_t high) {
    return std::min(std::max(value, low), std::max(high, low));
}

// No larger than the work area: the page lays itself out in the room it is given, and a
// larger window would hang off the screen.
shell::PhysicalSize fit_in_work_area(shell::PhysicalSize size, const shell::PhysicalRect& area) {
    // A work area reported with zero width or height sets no limit on that side; taking it
    // literally would shrink the window to nothing.
    if (area.size.width > 0) size.width = std::min(size.width, area.size.width);
    if (area.size.height > 0) size.height = std::min(size.height, area.size.height);
    return size;
}

// The pet window's layout for the settings' pet scale.
base::Result<pet_window::PetWindowLayout> pet_stage_layout(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail(std::string(base::kPoisonedLock));
    auto settings = state->settings.lock();
    if (!settings) return base::fail(std::string(base::kPoisonedLock));
    return pet_window::layout_for_scale((*settings)->pet_scale);
}

// Gathers every input before touching the window, so a failed read leaves its frame as it was. The
// returned stage corner and panel corner are for the caller to store; nothing is remembered here.
base::Result<AskPetPlacement> place_ask_window(const shell::App& app, const shell::Window& ask,
                                               const shell::Window& pet) {
    auto display = pet_window::select_display_from_pet_geometry(app, pet);
    if (!display) return base::fail(display.error());
    // Two failures are told apart: the lookup itself failing above, and a lookup that worked but
    // found no monitor.
    if (!*display) return base::fail("no monitor available for Ask window");
    AskPlacementInput input;
    input.display = **display;
    std::tie(input.frame_width, input.frame_height) = ask_default_frame(app);
    auto position = pet.outer_position();
    if (!position) return base::fail(position.error());
    auto size = pet.outer_size();
    if (!size) return base::fail(size.error());
    auto layout = pet_stage_layout(app);
    if (!layout) return base::fail(layout.error());
    input.pet_position = *position;
    input.pet_size = *size;
    input.layout = *layout;
    const AskPlacement placement = compute_ask_placement(input);
    if (auto moved = ask.set_position(placement.origin); !moved) return base::fail(moved.error());
    if (auto sized = ask.set_size(placement.size); !sized) return base::fail(sized.error());
    return placement.pet;
}

// Without a ready pet the panel takes its mode's default size, as much of it as the work
// area holds, in the middle of its monitor.
base::Status centre_ask_window(const shell::App& app, const shell::Window& ask) {
    const auto [fw, fh] = ask_default_frame(app);
    const double s = ask_page_scale(ask);
    shell::PhysicalSize size{physical_extent(fw, s), physical_extent(fh, s)};
    auto position = ask.outer_position();
    if (!position) return base::fail(position.error());
    // The monitor is looked up with the window's present position and its coming size, since the
    // old size may no longer apply. The primary monitor stands in when none matches.
    auto monitor = monitor_of_window(app, {*position, size});
    if (!monitor) monitor = app.backend().primary_monitor();
    if (monitor) size = fit_in_work_area(size, monitor->work_area);
    if (auto sized = ask.set_size(size); !sized) return sized;
    // With no monitor at all there is no area to centre in, so the window keeps its position and
    // only the size changes.
    if (!monitor) return base::ok();
    const auto& area = monitor->work_area;
    const std::int64_t x = std::int64_t{area.position.x} + (std::int64_t{area.size.width} - size.width) / 2;
    const std::int64_t y = std::int64_t{area.position.y} + (std::int64_t{area.size.height} - size.height) / 2;
    return ask.set_position({clamp_to_i32(x), clamp_to_i32(y)});
}

// Focusing comes first, so the event is not sent for a window that could not be shown or focused.
base::Status emit_ask_presented(const shell::App& app, const shell::Window& ask, std::uint64_t id) {
    if (auto focused = focus_ask_window(ask); !focused) return focused;
    return app.emit("ask://presented", ask_window_presentation(id));
}

// A fresh placement has just replaced the stretched frame, so the panel no longer counts as
// expanded. The saved frame is left in place, and a poisoned lock skips the reset without failing
// the presentation.
void clear_expanded(const shell::App& app) {
    auto state = ask_state(app);
    if (auto expand = state->expand.lock()) (*expand)->expanded = false;
}

}  // namespace

base::Status create_ask_window(shell::App& app) {
    auto description = core::overlay_window_description(app, "ask");
    description.size = {kPanelDefaultWidth, kPanelDefaultHeight};
    // This minimum holds from creation; present_ask_window applies the one for the current panel
    // mode before each placement.
    description.min_size = shell::LogicalSize{kAskMinWidth, kBarHeight};
    description.focusable = true;
    description.resizable = true;
    // The panel's page loads when it is first presented; it reads the presentation then.
    description.page_when_needed = true;
    // Every turn leaves answers and their elements behind for a full collection.
    description.collect_after_activity = true;
    auto created = app.create_window(description);
    if (!created) return base::fail(created.error());
    return base::ok();
}

void attach_ask_window_events(shell::App& app) {
    // Without the window no handler is attached, so this has to run after create_ask_window.
    if (!app.get_window("ask")) return;
    shell::App handle = app;
    app.on_window_event("ask", [handle](const shell::WindowEvent& event) { ask_window_close_handler(handle, event); });
}

std::uint64_t current_ask_presentation_id(const shell::App& app) { return ask_state(app)->presentation_counter.load(); }

// fetch_add answers the value before the addition, hence the extra 1: the first id is 1, which
// keeps 0 free to mean that none was issued. Simultaneous callers get different ids.
std::uint64_t issue_ask_presentation_id(const shell::App& app) {
    return ask_state(app)->presentation_counter.fetch_add(1) + 1;
}

base::Json ask_window_presentation(std::uint64_t id) {
    base::Json payload = base::Json::object();
    payload["presentationId"] = id;
    payload["version"] = 1;
    return payload;
}

base::Status emit_ask_close_requested(const shell::App& app) {
    const auto id = current_ask_presentation_id(app);
    if (id == 0) return base::ok();
    return app.emit_to("ask", "ask://close-requested", ask_window_presentation(id));
}

base::Status focus_ask_window(const shell::Window& window) {
    if (auto done = window.unminimize(); !done) return done;
    if (auto done = window.show(); !done) return done;
    return window.set_focus();
}

// A scale below 1 counts as 1, which also rules out a division by zero. On a 1920 x 1080 area at
// scale 1 with a 400 x 600 default, the box becomes 860 x 680 and its corner lies at (530, 200)
// from the area's own. An area under 860 wide or 680 high gives the box its whole extent on that
// side.
shell::PhysicalPosition centered_ask_fallback_origin(const shell::PhysicalRect& work_area, double scale,
                                                     double default_width, double default_height) {
    const double s = std::max(scale, 1.0);
    const double aw = work_area.size.width / s;
    const double ah = work_area.size.height / s;
    const double bw = aw >= 860 ? std::min(aw, std::max(default_width, 860.0)) : std::max(aw, 1.0);
    const double bh = ah >= 680 ? std::min(ah, std::max(default_height, 680.0)) : std::max(ah, 1.0);
    const std::int64_t x = std::int64_t{work_area.position.x} +
                           (std::int64_t{work_area.size.width} - std::int64_t{physical_extent(bw, s)}) / 2;
    const std::int64_t y = std::int64_t{work_area.position.y} +
                           (std::int64_t{work_area.size.height} - std::int64_t{physical_extent(bh, s)}) / 2;
    return {clamp_to_i32(x), clamp_to_i32(y)};
}

AskPlacement compute_ask_placement(const AskPlacementInput& in) {
    // The page is drawn larger by the desktop's text scale (see ask_page_scale), which the
    // pet's monitor rectangle counts in its scale.
    const double s = pet_window::monitor_rect(in.display).scale_factor;
    const auto fitted = fit_in_work_area({physical_extent(in.frame_width, s), physical_extent(in.frame_height, s)},
                                         in.display.work_area);
    const std::uint32_t w = fitted.width;
    const std::uint32_t h = fitted.height;
    const auto& l = in.layout;
    // A layout of zero width or height cannot be scaled; the stage then sits at the corner.
    const double sx = l.width > 0 ? in.pet_size.width / l.width : 0;
    const double sy = l.height > 0 ? in.pet_size.height / l.height : 0;
    // The factors turn layout units into the pet window's real pixels. A layout 200 wide in a
    // window 400 wide gives sx = 2, so a stage_left of 10 becomes 20 and a stage_width of 150
    // becomes 300. The stage is square in layout units, so its width serves for the height too.
    const std::int64_t stage_w = round_i64(l.stage_width * sx);
    const std::int64_t stage_h = round_i64(l.stage_width * sy);
    const std::int64_t off_x = round_i64(l.stage_left * sx);
    const std::int64_t off_y = round_i64(l.stage_top * sy);
    const std::int32_t stage_x = saturate_i32(std::int64_t{in.pet_position.x} + off_x);
    const std::int32_t stage_y = saturate_i32(std::int64_t{in.pet_position.y} + off_y);
    // Rounding or unequal factors can make the two sides differ; the shorter one keeps the anchor
    // corner inside the stage.
    const std::int64_t g = std::min(stage_w, stage_h);
    // With stage_x = 1000, g = 300 and w = 860 the panel starts at 440 and ends at 1300, the
    // stage's right edge. The sums are 64-bit, so they cannot wrap near the 32-bit limits.
    std::int64_t x = std::int64_t{stage_x} + g - w;
    std::int64_t y = std::int64_t{stage_y} + g - h;
    const auto& area = in.display.work_area;
    const std::int64_t ax = area.position.x;
    const std::int64_t ay = area.position.y;
    const std::int64_t aw = area.size.width;
    const std::int64_t ah = area.size.height;
    // The candidate must really overlap the work area on both axes; sharing just an edge does not
    // count and leads to the centred fallback.
    if (y + h > ay && ax + aw > x && x + w > ax && ay + ah > y) {
        x = clamp_between(x, ax, ax + aw - w);
        y = clamp_between(y, ay, ay + ah - h);
    } else {
        const auto origin = centered_ask_fallback_origin(area, s, in.frame_width, in.frame_height);
        x = origin.x;
        y = origin.y;
    }
    AskPlacement out;
    out.origin = {clamp_to_i32(x), clamp_to_i32(y)};
    out.size = {w, h};
    // The panel's corner is taken from the final origin, after clamping or fallback, so it may
    // differ from the stage's corner.
    out.pet = {stage_x, stage_y, std::int64_t{out.origin.x} + w, std::int64_t{out.origin.y} + h};
    return out;
}

base::Result<std::uint64_t> present_ask_window(const shell::App& app, const std::string& caller) {
    if (is_assistant_tutorial_active(app)) return base::fail("Assistant Tutorial owns the desktop");
    if (caller != "main") return base::fail("Ask can only be presented by the main window");
    auto state = app.try_state<core::AppState>();
    if (!state || !state->ask_available.load()) return base::fail("Ask is unavailable");
    auto ask = app.get_window("ask");
    if (!ask) return base::fail("Ask window not found");
    auto visible = ask->is_visible();
    if (!visible) return base::fail(visible.error());
    // A visible panel keeps its id, so a close hand-shake tied to that id still matches. Its
    // position is not touched either; only the composer is asked to take focus.
    if (*visible) {
        const auto id = current_ask_presentation_id(app);
        if (auto focused = focus_ask_window(*ask); !focused) return base::fail(focused.error());
        if (auto sent = app.emit("ask://composer-focus-requested", ask_window_presentation(id)); !sent) {
            return base::fail(sent.error());
        }
        (void)publish_ask_native_state(app);
        return id;
    }

    auto pet = app.get_window("pet");
    if (!pet) return base::fail("pet window not found");
    auto visibility = pet_window::desktop_window_visibility(app);
    if (!visibility) return base::fail(visibility.error());
    apply_ask_min_size(app, *ask, read_ask_panel_mode(app));
    auto ask_state_ptr = ask_state(app);
    if (visibility->pet_ready) {
        auto placed = place_ask_window(app, *ask, *pet);
        if (!placed) return base::fail(placed.error());
        // The stored placement is a side record: if its lock is poisoned the presentation still
        // goes on.
        if (auto slot = ask_state_ptr->pet_placement.lock()) **slot = *placed;
    } else {
        // The panel is not beside the pet this time, so a placement from an earlier presentation
        // must not linger.
        if (auto slot = ask_state_ptr->pet_placement.lock()) slot->operator*().reset();
        if (auto centred = centre_ask_window(app, *ask); !centred) return base::fail(centred.error());
    }

    shell::App handle = app;
    // The frame is already set here, so the window appears in its final place. If showing fails,
    // the second call withdraws the request, and the first error is the one answered.
    if (auto shown = core::reconcile_desktop_overlays(handle, core::DesktopOverlayKind::ask, true); !shown) {
        (void)core::reconcile_desktop_overlays(handle, core::DesktopOverlayKind::ask, false);
        return base::fail(shown.error());
    }
    // Issued only once the overlays were reconciled, so an attempt that failed earlier leaves the
    // current id unchanged.
    const std::uint64_t id = issue_ask_presentation_id(app);
    clear_expanded(app);
    if (auto presented = emit_ask_presented(app, *ask, id); !presented) {
        // The reconciliation is told what really happened: if hiding failed too, the panel still
        // counts as shown. The id issued above stays used, and the next presentation gets a higher
        // one.
        const bool hidden = ask->hide().has_value();
        (void)core::reconcile_desktop_overlays(handle, core::DesktopOverlayKind::ask, !hidden);
        (void)publish_ask_native_state(app);
        return base::fail(presented.error());
    }
    (void)publish_ask_native_state(app);
    return id;
}

base::Result<std::uint64_t> get_ask_window_presentation_id(const shell::App& app, const std::string& caller) {
    if (caller != "main" && caller != "ask") return base::fail("Ask presentation is unavailable to this window");
    return current_ask_presentation_id(app);
}

}  // namespace assistant
