/*
 * Opens the pet window's tutorial geometry for one lesson, places the pet for it, and closes it
 * again. apply_pet_tutorial_geometry claims the pet geometry, switches the input region and the
 * stored presentation under the presentation lock, and ends the claim before the lent place goes
 * back. A release request records its correlation id in a shared slot and posts a close to the
 * main thread, which repeats with growing pauses while it fails and the deadline has not passed.
 * The stored presentation says which lesson is open, so a late close for another lesson does not
 * end it. The presentation lock and the slot lock are taken one after the other, not nested.
 */
#include "presentations/skill_tutorial_geometry.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "main_window/main_window.hpp"
#include "pet_window/geometry.hpp"
#include "pet_window/input_region.hpp"
#include "pet_window/layout.hpp"
#include "pet_window/placement.hpp"
#include "pet_window/shared_state.hpp"
#include "pet_window/tutorial_helpers.hpp"
#include "pet_window/window_layout.hpp"
#include "presentations/pet_window_facing.hpp"
#include "presentations/skill_tutorial.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace presentations {
namespace {

std::string poisoned() { return std::string(base::kPoisonedLock); }

PetTutorialGeometry& tutorial_geometry(const shell::App& app) { return *app.state_or_emplace<PetTutorialGeometry>(); }

// Saturates instead of wrapping: 2147483648 becomes 2147483647. The position sums are made in 64
// bits and narrowed here last.
std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::int64_t round_away(double v) {
    // llround has no defined result for NaN or infinity, so both become 0. Halves round away from
    // zero: 2.5 gives 3 and -2.5 gives -3.
    if (!std::isfinite(v)) return 0;
    // The bound of 9.0e18 lies just inside the 64-bit limit of about 9.22e18, so the rounded value
    // fits.
    return static_cast<std::int64_t>(std::llround(std::clamp(v, -9.0e18, 9.0e18)));
}

// Switches the tutorial flag, the held scale and the input region together; the
// flag goes back when the region cannot follow.
base::Status apply_pet_tutorial_input_region(const shell::App& app, bool open) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    auto& flags = pet_window::pet_window_flags(app);
    // The exchange sets the flag and reads the old one in one step. When the flag already has the
    // wanted value, neither the held scale nor the region is touched.
    const bool previous = flags.skill_tutorial_open.exchange(open);
    if (previous == open) return base::ok();
    auto put_back = [&] { flags.skill_tutorial_open.store(previous); };
    double scale = 1.0;
    {
        // The settings lock is held just long enough to copy the scale, so it is free again before
        // the window and region calls.
        auto settings = state->settings.lock();
        if (!settings) {
            put_back();
            return base::fail(poisoned());
        }
        scale = (*settings)->pet_scale;
    }
    if (!app.get_window("pet")) {
        put_back();
        return base::fail("pet window not found");
    }
    const bool menu_open = flags.skill_menu_open.load();
    // Without this state no scale is held and the switch goes on. With it, the current scale is
    // written on closing as well as on opening.
    if (auto facing = app.try_state<PetWindowFacing>()) {
        auto held = facing->held_tutorial_scale.lock();
        if (!held) {
            put_back();
            return base::fail(poisoned());
        }
        **held = scale;
    }
    auto applied = pet_window::apply_pet_input_region(app, !menu_open, pet_window::kCompactRegionHeight);
    if (applied) return base::ok();
    // The flag goes back before the region is applied again. Both calls pass the same arguments,
    // so the flag is what differs between them.
    put_back();
    auto again = pet_window::apply_pet_input_region(app, !menu_open, pet_window::kCompactRegionHeight);
    // The first error is reported even when the rollback worked, because the requested switch did
    // not happen. If the rollback failed too, both errors are joined.
    if (again) return base::fail(applied.error());
    return base::fail(applied.error() + "; tutorial input-region rollback failed: " + again.error());
}

// Forgets a requested close once it was carried out or has nothing left to close.
void clear_pet_tutorial_geometry_correlation(const shell::App& app, const std::string& correlation_id) {
    auto slot = tutorial_geometry(app).slot.lock();
    if (!slot) return;
    // The id is compared first, so a newer request's entry in the slot survives the end of an
    // older round.
    if ((*slot)->correlation_id == correlation_id) (*slot)->correlation_id.reset();
}

// One try of the close; busy pet windows are tried again with a growing pause.
void retry_pet_tutorial_geometry_close(shell::App& app, const std::string& correlation_id, runtime::Instant deadline,
                                       int next_delay_ms) {
    {
        auto current = pet_tutorial_presentation(app).current.lock();
        // Nothing is left to close when the lesson ended, another took its place, or the lock is
        // poisoned; the round stops without a further try.
        if (!current || !**current || (**current)->correlation_id != correlation_id) {
            // The presentation lock is dropped before the slot lock is taken in the call below.
            current.reset();
            clear_pet_tutorial_geometry_correlation(app, correlation_id);
            return;
        }
    }
    // Any value ends the round, including false for a lesson that is no longer the open one. An
    // error leads to another try.
    if (apply_pet_tutorial_geometry(app, false, correlation_id)) {
        clear_pet_tutorial_geometry_correlation(app, correlation_id);
        return;
    }
    if (app.runtime().clock().now() < deadline) {
        // Starting from 100 ms, the pauses run 100, 200, 400, 800, 1600, 3200 and then 5000 ms.
        // The deadline is tested before a pause, not after it, so with a 65000 ms deadline the
        // last try falls at about 66300 ms.
        const int following = std::min(2 * next_delay_ms, kTutorialCloseMaxDelayMs);
        app.after_on_main(std::chrono::milliseconds(next_delay_ms),
                          [correlation_id, deadline, following](shell::App& a) {
                              retry_pet_tutorial_geometry_close(a, correlation_id, deadline, following);
                          });
        return;
    }
    // Given up: the id stays so that the next request starts a new round.
    auto slot = tutorial_geometry(app).slot.lock();
    if (slot && (*slot)->correlation_id == correlation_id) (*slot)->opened = false;
}

// A lesson that ended gives the pet's place back; a failure leaves the pet where it
// stands and is only logged, as the lesson has ended either way.
void give_back_place(const shell::App& app, const std::optional<std::string>& correlation_id) {
    if (auto given = pet_window::give_back_lent_pet_place(app, correlation_id); !given) {
        base::log_line("skills:tutorial", "could not give the pet's place back: " + given.error());
    }
}

// The lesson is over on the pet. The main window went away only to leave the desktop
// to the lesson (the hand-off hides it only while it is shown), so it comes back as
// the user left it; one they brought back meanwhile is left alone.
void end_lesson_in_main_window(const shell::App& app, const std::string& correlation_id, bool main_stepped_aside) {
    base::Json closed = base::Json::object();
    closed["correlationId"] = correlation_id;
    if (auto told = app.emit_to("main", kSkillLessonClosedEvent, closed); !told) {
        base::log_line("skills:tutorial", "could not tell the main window the lesson closed: " + told.error());
    }
    if (!main_stepped_aside) return;
    auto main = app.get_window("main");
    // A visibility that cannot be read counts as hidden, so in doubt the main window is shown.
    if (!main || main->is_visible().value_or(false)) return;
    if (auto shown = main_window::show_main_window(app); !shown) {
        base::log_line("skills:tutorial", "could not give the main window back after the lesson: " + shown.error());
    }
}

}  // namespace

// An effective scale of 0.5 gives a side of 146.
double tutorial_stage_size(double pet_scale) { return 292.0 * pet_window::effective_pet_scale(pet_scale); }

shell::PhysicalPosition keep_tutorial_frame_in(shell::PhysicalPosition stage_corner, double stage_size, double m,
                                               const shell::PhysicalRect& work_area) {
    const double s = stage_size;
    // The frame box is centred on the stage, shares its bottom edge and has minimum sizes. A stage
    // of 292 gets a box of 292 by 380, with 88 above the stage; a stage of 100 gets 292 by 214,
    // with 96 more on each side and 114 above.
    const double w = std::max(s, 292.0);
    const double h = std::max(s + 88.0, 214.0);
    const std::int64_t left = round_away(stage_corner.x - (w - s) / 2.0 * m);
    const std::int64_t top = round_away(stage_corner.y - (h - s) * m);
    // At least one pixel each way keeps the overlap test and the clamping below working on a real
    // box.
    const std::int64_t box_w = std::max<std::int64_t>(1, round_away(w * m));
    const std::int64_t box_h = std::max<std::int64_t>(1, round_away(h * m));
    const std::int64_t ax = work_area.position.x;
    const std::int64_t ay = work_area.position.y;
    const std::int64_t ar = ax + work_area.size.width;
    const std::int64_t ab = ay + work_area.size.height;
    // The comparisons are strict, so a box that merely touches the work area's edge counts as
    // outside. A box fully outside is not dragged in; its corner comes back unchanged.
    const bool overlaps = left < ar && left + box_w > ax && top < ab && top + box_h > ay;
    if (!overlaps) return stage_corner;
    // std::clamp needs its upper bound not below the lower one. A box wider than the work area
    // would break that, so the upper bound is raised to the left edge and the box is aligned
    // there.
    const std::int64_t new_left = std::clamp(left, ax, std::max(ax, ar - box_w));
    const std::int64_t new_top = std::clamp(top, ay, std::max(ay, ab - box_h));
    // The stage moves by as much as its box did. With a stage of 292 at scale 1, a corner at y 50
    // and a work area starting at y 0, the box top is -38, moves to 0, and the corner becomes y
    // 88.
    return {clamp_i32(stage_corner.x + (new_left - left)), clamp_i32(stage_corner.y + (new_top - top))};
}

base::Result<bool> apply_pet_tutorial_geometry(const shell::App& app, bool open,
                                               const std::optional<std::string>& correlation_id) {
    if (open && !correlation_id) return base::fail("pet tutorial geometry requires a correlation id");
    // From here on each way out has to end the claim, including the early returns inside the
    // locked block.
    if (auto claimed = pet_window::claim_pet_geometry(app); !claimed) return base::fail(claimed.error());
    std::optional<std::string> closed_lesson;
    bool main_stepped_aside = false;
    {
        // The lock is held across the test, the region switch and the update, so the lesson cannot
        // change between them.
        auto current = pet_tutorial_presentation(app).current.lock();
        if (!current) {
            (void)pet_window::release_pet_geometry(app);
            return base::fail(poisoned());
        }
        const bool applies =
            !correlation_id || open || (**current && (**current)->correlation_id == *correlation_id);
        if (!applies) {
            current.reset();
            (void)pet_window::release_pet_geometry(app);
            return false;
        }
        // The region is switched before the stored presentation changes, so a failure leaves the
        // lesson recorded as it was.
        if (auto region = apply_pet_tutorial_input_region(app, open); !region) {
            current.reset();
            (void)pet_window::release_pet_geometry(app);
            return base::fail(region.error());
        }
        if (open) {
            **current = PetTutorialPresentation{*correlation_id, std::nullopt, false};
        } else {
            // The id and the hidden mark are copied out before the reset, since the main window is
            // told after the lock and the claim are gone.
            if (**current) {
                closed_lesson = (**current)->correlation_id;
                main_stepped_aside = (**current)->handoff && (**current)->handoff->main_hidden;
            }
            (*current)->reset();
        }
    }
    {
        auto slot = tutorial_geometry(app).slot.lock();
        // Opening, or closing without an id, drops any pending close request. Closing one lesson
        // drops just its own.
        if (slot && (open || !correlation_id || (*slot)->correlation_id == correlation_id)) {
            (*slot)->correlation_id.reset();
        }
    }
    auto ended = pet_window::release_pet_geometry(app);
    // The lesson is over whatever became of the geometry's release.
    if (closed_lesson) end_lesson_in_main_window(app, *closed_lesson, main_stepped_aside);
    if (!ended) return base::fail(ended.error());
    if (!open) give_back_place(app, correlation_id);
    return true;
}

base::Result<bool> place_pet_for_skill_tutorial(const shell::App& app, const shell::Window& pet,
                                                const shell::Monitor& target,
                                                std::optional<shell::PhysicalPosition> stage_centre,
                                                const std::string& correlation_id) {
    auto display = pet_window::select_display_from_pet_geometry(app, pet);
    if (!display) return base::fail(display.error());
    // Two monitors count as the same when their work areas are equal. A pet whose display is
    // unknown counts as not on the target.
    const bool on_target = *display && (*display)->work_area == target.work_area;
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    double p = 1.0;
    {
        auto settings = state->settings.lock();
        if (!settings) return base::fail(poisoned());
        p = (*settings)->pet_scale;
    }
    auto outer = pet.outer_position();
    if (!outer) return base::fail(outer.error());
    auto size = pet.outer_size();
    if (!size) return base::fail(size.error());
    auto layout = pet_window::pet_window_layout(app);
    if (!layout) return base::fail(layout.error());
    // The ratio turns layout units into physical pixels. A window 800 wide with a layout 400 wide
    // gives 2, so a stage_left of 54 lies 108 pixels from the window's left edge. An empty layout
    // gives 1 instead of a division by zero.
    const double fx = layout->width > 0 ? size->width / layout->width : 1.0;
    const double fy = layout->height > 0 ? size->height / layout->height : 1.0;
    const shell::PhysicalPosition current{clamp_i32(std::int64_t{outer->x} + round_away(layout->stage_left * fx)),
                                          clamp_i32(std::int64_t{outer->y} + round_away(layout->stage_top * fy))};

    const double s = tutorial_stage_size(p);
    // The monitor's scale from 1 up (NaN gives 1 as well), with the desktop's text scale.
    const auto rect = pet_window::monitor_rect(target);
    const double m = rect.scale_factor;
    shell::PhysicalPosition corner = current;
    // A given centre decides the corner. Without one, a pet on another monitor gets that monitor's
    // default position, and a pet already on the target keeps its corner.
    if (stage_centre) {
        const auto point = pet_window::clamp_pet_frame_to_monitor(stage_centre->x, stage_centre->y, rect, p);
        corner = {point.x, point.y};
    } else if (!on_target) {
        const auto [x, y] = pet_window::default_pet_position(rect, s, s);
        corner = {clamp_i32(x), clamp_i32(y)};
    }
    corner = keep_tutorial_frame_in(corner, s, m, target.work_area);
    // This leaves before anything is claimed, so a pet that stands right costs no geometry update.
    if (on_target && corner == current) return false;

    if (auto claimed = pet_window::claim_pet_geometry(app); !claimed) return base::fail(claimed.error());
    std::vector<std::uint64_t> snapshots;
    const auto monitors = app.backend().monitors();
    auto moved = pet_window::move_pet_for_tutorial_placement(app, pet, snapshots, monitors, corner.x, corner.y, p,
                                                             correlation_id);
    // A failed move releases the claim; a successful one ends it through
    // complete_pet_geometry_update instead.
    if (!moved) {
        (void)pet_window::release_pet_geometry(app);
        return base::fail(moved.error());
    }
    if (auto ended = pet_window::complete_pet_geometry_update(app); !ended) return base::fail(ended.error());
    return true;
}

// The release request: the close itself runs after this answers, on the main thread.
base::Result<bool> skill_tutorial_presentation_state(const shell::App& app, std::string_view correlation_id) {
    {
        auto current = pet_tutorial_presentation(app).current.lock();
        if (!current) return base::fail(poisoned());
        if (!**current || (**current)->correlation_id != correlation_id) {
            current.reset();
            // A lesson without a hint never opened the geometry: it ends here, and gives
            // back the place it was lent.
            give_back_place(app, std::string(correlation_id));
            return false;
        }
    }
    const std::string id(correlation_id);
    {
        auto slot = tutorial_geometry(app).slot.lock();
        if (!slot) return base::fail(poisoned());
        // An id with `opened` set means a round of tries is already running, so a repeated request
        // answers true without starting a second one.
        if ((*slot)->correlation_id == id && (*slot)->opened) return true;
        (*slot)->correlation_id = id;
        (*slot)->opened = true;
    }
    // The deadline counts from the request, so time spent waiting for the main thread is part of
    // it.
    const auto deadline = app.runtime().clock().now() + std::chrono::milliseconds(kTutorialCloseDeadlineMs);
    shell::WeakApp weak(app);
    (void)app.run_on_main_thread([weak, id, deadline] {
        if (auto live = weak.lock()) retry_pet_tutorial_geometry_close(live, id, deadline, kTutorialCloseFirstDelayMs);
    });
    // True means the close was asked for, not that the geometry is closed already.
    return true;
}

}  // namespace presentations
