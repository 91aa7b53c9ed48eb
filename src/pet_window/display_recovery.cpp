/*
 * Repairs the pet window in numbered attempts on the main thread. A request's sequence number
 * travels with its task: the recovering flag goes up, an attempt waits its turn, lowers the flag
 * and calls normalize_pet_frame, and a busy window leads to a further attempt after a longer wait.
 * An attempt whose number no longer equals display_change_sequence drops out, so the newest
 * request decides. The repair itself claims the window by moving the geometry phase from Idle to
 * Updating, runs its steps in a fixed order between two measurements, and then turns to the
 * geometry requests that are pending.
 */
#include "pet_window/display_recovery.hpp"

#include <chrono>
#include <optional>
#include <vector>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "pet_window/geometry.hpp"
#include "pet_window/input_region.hpp"
#include "pet_window/layout.hpp"
#include "pet_window/placement.hpp"
#include "pet_window/private/display_recovery.hpp"
#include "pet_window/private/geometry.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/probe_command.hpp"
#include "pet_window/shared_state.hpp"
#include "pet_window/surface_measurement.hpp"
#include "pet_window/video_leases.hpp"
#include "pet_window/visibility.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace pet_window {
namespace {

constexpr std::size_t kRecoveryAttempts = std::size(kRecoveryAttemptDelaysMs);

// Without pet state this gives 0, so a task carrying any other number counts as outdated and
// stops.
std::uint64_t current_sequence(const shell::App& app) {
    auto pet = pet_window_state(app);
    return pet ? pet->display_change_sequence.load() : 0;
}

// A finished recovery lowers the marker only while it still holds its own
// sequence, so a newer request's mark stays.
void clear_recovery_marker(const shell::App& app, std::uint64_t sequence) {
    auto pet = pet_window_state(app);
    if (!pet) return;
    // compare_exchange_strong writes the value it found into `expected` when the two differ, hence
    // the copy. With the marker at 8 and sequence 7 nothing is stored; with 7 in both, the marker
    // becomes 0, which the drag code reads as no recovery outstanding.
    auto expected = sequence;
    pet->latest_requested_display_change.compare_exchange_strong(expected, 0);
}

// The newest request raises the recovery flag, and its first attempt lowers it before
// it claims the window: the flag is never held across the normalisation, which answers
// busy under it. Both look at the sequence under the flag's lock, so an older task never
// lowers a newer request's flag nor raises one after it.
base::Status set_recovery_flag(const shell::App& app, std::uint64_t sequence, bool raised) {
    auto pet = pet_window_state(app);
    if (!pet) return base::ok();
    auto recovery = pet->display_recovery.lock();
    if (!recovery) return base::fail(std::string(base::kPoisonedLock));
    // An outdated sequence leaves the flag alone and still returns ok. Callers learn that they are
    // outdated from current_sequence, not from this status.
    if (pet->display_change_sequence.load() == sequence) (*recovery)->recovering = raised;
    return base::ok();
}

std::string client_error(std::string_view what, const std::string& error) { return std::string(what) + ": " + error; }

// The page view must cover the client area exactly; laying the frame out again
// puts it back, and a read-back checks that it took.
base::Status repair_content_frame(const shell::Window& window) {
    auto size = window.inner_size();
    if (!size) return base::fail(client_error("failed to read the Windows Pet client bounds", size.error()));
    // Lengths from 1 to 2147483647 pass. Zero and anything beyond the signed 32-bit range end in
    // the same "is empty" error.
    constexpr std::uint32_t kMaxLength = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (size->width < 1 || size->width > kMaxLength) return base::fail("Windows Pet client width is empty");
    if (size->height < 1 || size->height > kMaxLength) return base::fail("Windows Pet client height is empty");
    auto frame = window.content_frame();
    if (!frame) return base::fail(client_error("failed to find the Windows Pet WebView child", frame.error()));
    auto origin = window.outer_position();
    if (!origin) return base::fail(client_error("failed to resolve the Windows Pet client origin", origin.error()));
    // The window's outer position serves as the client origin, so the page view is expected to
    // start at the window's own corner, in screen coordinates, and to have the inner size.
    if (*frame != shell::PhysicalRect{*origin, *size}) {
        auto outer = window.outer_size();
        auto laid_out = window.set_frame({*origin, outer ? *outer : *size});
        if (!laid_out) return base::fail(client_error("failed to normalize the Windows Pet WebView frame", laid_out.error()));
        // Laying out the frame can shift the window, so the origin is read again; the check below
        // would otherwise compare against an old corner.
        origin = window.outer_position();
        if (!origin) return base::fail(client_error("failed to resolve the Windows Pet client origin", origin.error()));
    }
    // The read-back also runs when the frame matched at first, so both paths end in the same
    // check.
    auto after = window.content_frame();
    if (!after) return base::fail(client_error("failed to read the normalized Windows Pet WebView frame", after.error()));
    if (after->position != *origin || after->size != *size) {
        // Widened to 64 bits so that adding an unsigned width or height to the corner cannot
        // overflow in the message.
        const auto left = std::int64_t{after->position.x};
        const auto top = std::int64_t{after->position.y};
        return base::fail("normalized Windows Pet WebView frame mismatch: expected client position=(0, 0) size=(" +
                          std::to_string(size->width) + ", " + std::to_string(size->height) +
                          ") actual screen frame=(" + std::to_string(left) + ", " + std::to_string(top) + ", " +
                          std::to_string(left + after->size.width) + ", " + std::to_string(top + after->size.height) +
                          ") parent client origin=(" + std::to_string(origin->x) + ", " + std::to_string(origin->y) +
                          ")");
    }
    return base::ok();
}

// Edges that only touch do not count: spans 0 to 100 and 100 to 200 give 100 > 100, which is
// false. The sums are 64-bit because a corner plus a large size can exceed 32 bits.
bool overlaps(const shell::PhysicalRect& a, const shell::PhysicalRect& b) {
    const auto right = [](const shell::PhysicalRect& r) { return std::int64_t{r.position.x} + r.size.width; };
    const auto bottom = [](const shell::PhysicalRect& r) { return std::int64_t{r.position.y} + r.size.height; };
    return std::min(right(a), right(b)) > std::max<std::int64_t>(a.position.x, b.position.x) &&
           std::min(bottom(a), bottom(b)) > std::max<std::int64_t>(a.position.y, b.position.y);
}

// A pet that stands away from a saved place no monitor showed goes back there once a
// monitor shows it again (the monitor was plugged back in, or set up after the start).
// True when it went back.
base::Result<bool> return_to_displaced_place(const shell::App& app, const shell::Window& window) {
    auto pet = pet_window_state(app);
    auto state = app.try_state<core::AppState>();
    if (!pet || !state) return false;
    std::optional<DisplacedPetPlace> displaced;
    // Copied out so that the lock is not held while the window is moved and the position saved,
    // and so that the reset further down can take it again.
    if (auto held = pet->displaced.lock()) displaced = **held;
    if (!displaced) return false;
    double scale = 1.0;
    if (auto settings = state->settings.lock()) scale = effective_pet_scale((*settings)->pet_scale);
    // The square tested against the monitors grows with the pet: an effective scale of 1.5 gives a
    // side of 438. If the settings cannot be locked, the scale stays 1.0.
    const double side = 292.0 * scale;
    const shell::PhysicalPosition saved{displaced->saved.x, displaced->saved.y};
    const auto areas = pet_work_areas(app);
    // Without a work area that overlaps the saved square, the record stays for a later recovery
    // and the pet stays where it is.
    if (!core::monitor_with_largest_overlap(areas, saved, side, side)) return false;
    const auto point = core::clamp_saved_position(areas, saved, side, side);
    if (!point) return false;
    auto origin = place_pet_window_on_monitors(app, *point, scale);
    if (!origin) return base::fail(origin.error());
    if (auto held = pet->displaced.lock()) (*held)->reset();
    if (auto moved = window.set_position(*origin); !moved) return base::fail(moved.error());
    // The clamped point is saved, not the recorded one, so the stored position agrees with where
    // the window was just put.
    if (auto saved_now = persist_pet_window_position(app, point->x, point->y); !saved_now) {
        return base::fail(saved_now.error());
    }
    base::log_line("pet-window", "the saved place is on a monitor again; the pet went back there");
    return true;
}

// X11 leaves a window where it was when its monitor goes away. When the pet's
// stage no longer touches any work area, place it on a monitor again the way a
// saved position is placed, and keep the new stage point.
base::Status keep_stage_on_a_monitor(const shell::App& app, const shell::Window& window) {
    const auto monitors = app.backend().monitors();
    // An empty monitor list gives nothing to measure against, so the window stays put and this is
    // not an error. An unreadable window position or size is treated the same way further down.
    if (monitors.empty()) return base::ok();
    auto layout = pet_window_layout(app);
    if (!layout) return base::fail(layout.error());
    auto position = window.outer_position();
    auto size = window.outer_size();
    if (!position || !size) return base::ok();
    const auto square = visible_stage_square(*position, *size, *layout);
    for (const auto& monitor : monitors) {
        // One shared pixel with any work area is enough to leave the pet alone; only a stage
        // wholly outside all of them is moved.
        if (overlaps(monitor.work_area, square)) return base::ok();
    }
    const double text_scale = desktop_text_scale(app);
    // The layout size is multiplied by the desktop text scale before clamping: a width of 400 at
    // text scale 1.25 is clamped as 500.
    auto placed = core::clamp_window_to_monitor(app, *position, layout->width * text_scale, layout->height * text_scale);
    if (!placed) return base::fail(placed.error());
    if (!*placed) return base::ok();
    if (auto moved = window.set_position(**placed); !moved) return moved;
    // Where the pet stood stays its place, for when that monitor is back.
    const double scale = window_scale_factor(window);
    // Recorded only after the move succeeded. `position` was read before it, so the pair holds the
    // stage point the pet left and the one it got, both worked out with the same layout and scale.
    // return_to_displaced_place uses the record in a later recovery.
    if (auto pet = pet_window_state(app)) {
        if (auto displaced = pet->displaced.lock()) {
            **displaced =
                DisplacedPetPlace{stage_point_of(*position, *layout, scale), stage_point_of(**placed, *layout, scale)};
        }
    }
    base::log_line("pet-window", "placed the pet on a monitor again after a display change");
    return base::ok();
}

// A failed measurement becomes an empty value, so it leaves a gap in the probe record but does not
// stop the repair.
std::optional<base::Json> measurement_json(const shell::App& app, const shell::Window& window, bool menu,
                                           bool tutorial) {
    auto measured = measure_pet_surface_geometry(app, window, menu, tutorial);
    if (!measured) return std::nullopt;
    return to_json(*measured);
}

// Declared ahead because an attempt schedules its successor and the scheduled callback runs the
// next attempt.
void finish_attempt(const shell::App& app, const std::string& reason, std::uint64_t sequence, std::size_t index);

// Window work happens on the main thread, like every other owner's.
void schedule_attempt(const shell::App& app, const std::string& reason, std::uint64_t sequence, std::size_t index,
                      std::int64_t delay_ms) {
    // The callback owns copies of the reason and numbers and takes the app from its own argument,
    // since the `app` reference here may no longer be valid when the delay is over.
    app.after_on_main(std::chrono::milliseconds(delay_ms),
                      [reason, sequence, index](shell::App& live) { finish_attempt(live, reason, sequence, index); });
}

void finish_attempt(const shell::App& app, const std::string& reason, std::uint64_t sequence, std::size_t index) {
    if (current_sequence(app) != sequence) return;
    auto lowered = set_recovery_flag(app, sequence, false);
    // If the flag could not be lowered, that error becomes the outcome and the window is not
    // touched.
    auto outcome = lowered ? normalize_pet_frame(app, reason) : base::Result<bool>(base::fail(lowered.error()));
    // A newer request owns the recovery now; this answer no longer counts.
    if (current_sequence(app) != sequence) return;
    // Only false, a busy window, leads to another attempt. True and an error both end the
    // recovery, so a failed repair step is not retried here.
    if (outcome && !*outcome) {
        if (index + 1 < kRecoveryAttempts) {
            // With the first wait of 750 ms and then 50, 100, 200 and 400 ms, the five attempts
            // fall at about 750, 800, 900, 1100 and 1500 ms after the request.
            schedule_attempt(app, reason, sequence, index + 1, kRecoveryAttemptDelaysMs[index + 1]);
        } else {
            // After the fifth busy answer the marker is not cleared and no completion event goes
            // out. A drag that still holds the window finds the marker when it ends and asks for a
            // new recovery.
            record_pet_surface_probe(app, reason, "busy", std::nullopt, std::nullopt);
        }
        return;
    }
    // Success and failure both clear the marker and send the event below, so pages waiting for the
    // end of a recovery also hear of one that failed.
    clear_recovery_marker(app, sequence);
    if (!outcome) base::log_line("pet-window", "geometry recovery failed: " + outcome.error());
    (void)app.emit("pet-display://recovery-completed", nullptr);
}

}  // namespace

// Takes the geometry lock first and the recovery lock inside it; code that needs both must keep
// this order or risk a deadlock. The phase is tested and changed under one hold of the geometry
// lock, so two callers cannot both claim the window.
base::Result<WindowClaim> claim_pet_window(PetWindowState& pet) {
    auto geometry = pet.geometry.lock();
    if (!geometry) return base::fail(std::string(base::kPoisonedLock));
    bool recovering = false;
    {
        auto recovery = pet.display_recovery.lock();
        if (!recovery) return base::fail(std::string(base::kPoisonedLock));
        recovering = (*recovery)->recovering;
    }
    // Busy changes nothing. After Claimed the phase stays Updating until the caller's later steps
    // let go of it, so every path after a claim has to lead to such a step.
    if (recovering || (*geometry)->phase != PetGeometryPhase::Idle) return WindowClaim::Busy;
    (*geometry)->phase = PetGeometryPhase::Updating;
    return WindowClaim::Claimed;
}

void defer_pet_geometry_update(const shell::App& app) {
    // The request is marked before the task is started, so it is already waiting when the task
    // looks.
    mark_pet_geometry_pending(app, PetGeometryRequest{});
    start_deferred_pet_updates(app, true);
}

void request_surface_refresh(const shell::App& app, const std::string& reason) {
    request_pet_display_recovery(app, reason);
}

void recover_pet_display_geometry(const shell::App& app, const std::string& reason, std::uint64_t sequence) {
    // While the flag is up, claim_pet_window answers Busy, which keeps its other callers off the
    // window during the first wait. A failure to raise it is only logged and the attempt is queued
    // anyway.
    if (auto raised = set_recovery_flag(app, sequence, true); !raised) {
        base::log_line("pet-window", "geometry recovery could not mark its wait: " + raised.error());
    }
    schedule_attempt(app, reason, sequence, 0, kRecoveryFirstDelayMs);
}

base::Result<bool> normalize_pet_frame(const shell::App& app, const std::string& reason) {
    auto pet = pet_window_state(app);
    auto state = app.try_state<core::AppState>();
    if (!pet || !state) return base::fail("pet window not found");
    auto claimed = claim_pet_window(*pet);
    if (!claimed) return base::fail(claimed.error());
    if (*claimed == WindowClaim::Busy) return false;

    // Looked up after the claim, so a missing window still has to go through
    // defer_pet_geometry_update to give the claim back.
    auto window = app.get_window("pet");
    if (!window) {
        defer_pet_geometry_update(app);
        return base::fail("pet window not found");
    }
    // The menu and tutorial flags are read once, so both measurements and the input region
    // describe the same situation even if a page changes a flag meanwhile.
    const auto& flags = pet_window_flags(app);
    const bool menu = flags.skill_menu_open.load();
    const bool tutorial = flags.skill_tutorial_open.load();
    const auto before = measurement_json(app, *window, menu, tutorial);

    // Failures are collected instead of returned at once: a page view that cannot be repaired
    // should not keep the pet off the monitors or hidden.
    std::vector<std::string> failures;
    if (auto repaired = repair_content_frame(*window); !repaired) {
        failures.push_back("repair WebView geometry failed: " + repaired.error());
    }
    auto returned = return_to_displaced_place(app, *window);
    if (!returned) failures.push_back("return the pet to its place failed: " + returned.error());
    // The fallback runs when the pet did not go back, whether there was no place to return to or
    // the return failed. After a successful return it is skipped, as the pet already stands on a
    // monitor.
    if (!returned || !*returned) {
        if (auto placed = keep_stage_on_a_monitor(app, *window); !placed) {
            failures.push_back("place the pet on a monitor failed: " + placed.error());
        }
    }
    // An open menu passes false and a height of 0.0; a closed one passes true and
    // kCompactRegionHeight. This follows the moves, so the region is set for the window's final
    // place.
    if (auto region = apply_pet_input_region(app, !menu, menu ? 0.0 : kCompactRegionHeight); !region) {
        failures.push_back("repair window region failed: " + region.error());
    }
    if (auto shown = reassert_pet_window(app); !shown) {
        failures.push_back("reassert visibility failed: " + shown.error());
    }

    // Measured before pending requests are applied, so the probe shows the effect of the repair
    // alone.
    const auto after = measurement_json(app, *window, menu, tutorial);
    record_pet_surface_probe(app, reason, failures.empty() ? "reconciled" : "failed", before, after);
    if (!failures.empty()) {
        defer_pet_geometry_update(app);
        std::string joined;
        for (const auto& failure : failures) joined += (joined.empty() ? "" : "; ") + failure;
        return base::fail(joined);
    }

    // Pending requests are taken only after a repair without failures; on the failure path above
    // they are left to the deferred task.
    auto pending = take_pending_pet_geometry(app);
    if (!pending) {
        defer_pet_geometry_update(app);
        return base::fail(pending.error());
    }
    if (!*pending) return true;
    if (auto applied = apply_pet_geometry(app, **pending, true); !applied) {
        start_deferred_pet_updates(app, true);
        return base::fail(applied.error());
    }
    return true;
}

void install_display_recovery(shell::App& app) {
    if (auto pet = pet_window_state(app)) {
        // The starter is replaced as a whole, so whatever a poisoned lock left in it does not
        // matter.
        auto starter = pet->display_recovery_starter.lock_ignoring_poison();
        *starter = [](const shell::App& a, const std::string& reason, std::uint64_t sequence) {
            recover_pet_display_geometry(a, reason, sequence);
        };
    }
    // The handler holds a weak reference: it does not keep the app alive, and it does nothing once
    // the app is gone.
    shell::WeakApp weak(app);
    app.on_window_event("main", [weak](const shell::WindowEvent& event) {
        if (event.kind != shell::WindowEventKind::Focused) return;
        if (auto live = weak.lock()) complete_pet_video_handoff(live);
    });
}

}  // namespace pet_window
