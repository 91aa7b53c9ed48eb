/*
 * Moves the pet window with the pointer by polling the cursor and the button on the main thread. A
 * drag takes the idle window and gets an admission number; polling follows the cursor until the
 * button is up or time runs out, then the window's real position is read back, turned into a stage
 * point and saved. The phase and the admission number, kept under the geometry lock, say who holds
 * the window, so polls, cancels and endings of an older drag find no match and do nothing. A
 * watchdog ends a drag whose tracking broke off.
 */
#include "pet_window/drag.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "pet_window/geometry.hpp"
#include "pet_window/layout.hpp"
#include "pet_window/private/geometry.hpp"
#include "pet_window/private/state.hpp"
#include "platform/pointer.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace pet_window {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kPoll{8};
constexpr milliseconds kDragDeadline{30'000};
constexpr milliseconds kSettleDeadline{5'000};
// The longest drag and the longest settling together, 30 000 + 5 000 ms, so the ordinary ending
// has its full time before the watchdog steps in.
constexpr milliseconds kWatchdog{35'000};

std::string poisoned() { return std::string(base::kPoisonedLock); }

// Always counted from the start of the drag, so rounding or a corrected position does not add up
// from poll to poll. A window at 100 with the cursor gone from 500 to 530 lands at 130. The sum is
// 64-bit and clamped, since the difference of two 32-bit values may not fit in 32 bits.
std::int32_t offset(std::int32_t start, std::int32_t now, std::int32_t origin) {
    const std::int64_t value = std::int64_t{start} + (std::int64_t{now} - origin);
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// One admitted drag as the tracking follows it.
struct DragTask {
    // Weak, so a queued poll does not keep the app alive.
    shell::WeakApp app;
    std::uint64_t id = 0;
    shell::PhysicalPosition start_window;
    shell::PhysicalPosition start_cursor;
    shell::PhysicalPosition last_confirmed;
    runtime::Instant deadline;
    shell::PhysicalPosition final_position;
    runtime::Instant settle_deadline;
};

// The drag still holds the window: a cancelled or ended drag stops moving it.
bool still_admitted(const shell::App& app, std::uint64_t id) {
    auto pet = pet_window_state(app);
    if (!pet) return false;
    auto geometry = pet->geometry.lock();
    // A lock that cannot be taken counts as not admitted, which stops the polling.
    return geometry && (*geometry)->phase == PetGeometryPhase::Dragging && (*geometry)->drag_admission == id;
}

bool primary_down(const shell::App& app) {
    auto pointer = app.try_state<platform::PointerDevice>();
    // Without a pointer device the button counts as up, so the drag ends at its first poll.
    return pointer && platform::primary_button_pressed(*pointer);
}

void poll(std::shared_ptr<DragTask> task);
void settle(std::shared_ptr<DragTask> task);

void release(const shell::App& app, const std::shared_ptr<DragTask>& task) {
    auto window = app.get_window("pet");
    if (!window) return;
    // The cursor is read once more because it may have moved since the last poll; the window ends
    // where the pointer is now.
    const auto cursor = app.backend().cursor_position();
    task->final_position = shell::PhysicalPosition{offset(task->start_window.x, cursor.x, task->start_cursor.x),
                                                   offset(task->start_window.y, cursor.y, task->start_cursor.y)};
    (void)window->set_position(task->final_position);
    task->settle_deadline = app.runtime().clock().now() + kSettleDeadline;
    settle(task);
}

void poll(std::shared_ptr<DragTask> task) {
    auto app = task->app.lock();
    if (!app || !still_admitted(app, task->id)) return;
    auto window = app.get_window("pet");
    if (!window) return;
    const bool in_time = app.runtime().clock().now() < task->deadline;
    // Running out of time ends the drag like letting go of the button: the place reached is kept
    // and saved.
    if (!primary_down(app) || !in_time) return release(app, task);
    const auto cursor = app.backend().cursor_position();
    const shell::PhysicalPosition target{offset(task->start_window.x, cursor.x, task->start_cursor.x),
                                         offset(task->start_window.y, cursor.y, task->start_cursor.y)};
    // A refused move also ends the drag in the ordinary way, so the position is still read back
    // and saved.
    if (!window->set_position(target)) return release(app, task);
    // Where the window really stands counts: a window manager may keep it off an edge.
    auto seen = window->outer_position();
    if (!seen) {
        base::log_line("pet-window", "the pet window did not follow the drag");
        return;  // aborted; the watchdog lets go of the window
    }
    task->last_confirmed = *seen;
    // Each poll queues the next one only when its own work is done, so slow window calls stretch
    // the interval instead of piling up polls.
    app.after_on_main(kPoll, [task](shell::App&) { poll(task); });
}

void settle(std::shared_ptr<DragTask> task) {
    auto app = task->app.lock();
    if (!app) return;
    auto window = app.get_window("pet");
    if (!window) return;
    auto seen = window->outer_position();
    if (!seen) {
        // Until the settle deadline an unreadable position is tried again every 8 ms. Returning
        // here leaves the phase at Dragging, which is what the watchdog looks for.
        if (app.runtime().clock().now() >= task->settle_deadline) return;  // the watchdog ends it
        app.after_on_main(kPoll, [task](shell::App&) { settle(task); });
        return;
    }
    double raw = 1.0;
    if (auto state = app.try_state<core::AppState>()) {
        if (auto settings = state->settings.lock()) raw = (*settings)->pet_scale;
    }
    // Worked out from the position read back, not from final_position, so a window held off an
    // edge by the window manager is saved where it really stands.
    const auto endpoint = stage_point_of(*seen, layout_for_scale(raw), window_scale_factor(*window));
    if (auto pet = pet_window_state(app)) {
        if (auto geometry = pet->geometry.lock(); geometry && (*geometry)->phase == PetGeometryPhase::Dragging) {
            (*geometry)->drag_endpoint = endpoint;
        }
    }
    // The geometry lock taken above is released by now; take_drag locks it again inside this call.
    finish_pet_window_drag(app, task->id);
}

// Takes the window back from the drag `id`: the endpoint it left, or nothing when
// the drag no longer holds the window.
std::optional<std::optional<StagePoint>> take_drag(PetWindowState& pet, std::uint64_t id) {
    // The outer optional tells whether the drag still held the window, the inner one whether it
    // left an endpoint. A second call for the same id gets nothing, so the ordinary ending and the
    // watchdog cannot both finish one drag.
    auto geometry = pet.geometry.lock();
    if (!geometry) return std::nullopt;
    auto& g = **geometry;
    if (g.phase != PetGeometryPhase::Dragging || g.drag_admission != id) return std::nullopt;
    // Updating, not Idle: nobody else can take the window while the caller saves the endpoint and
    // brings the geometry up to date. The caller has to see to its release.
    g.phase = PetGeometryPhase::Updating;
    g.drag_admission.reset();
    return std::exchange(g.drag_endpoint, std::nullopt);
}

// The press in physical pixels when it lies on the window standing at `window_at`;
// else none, and the drag takes the pointer's position as its start.
std::optional<shell::PhysicalPosition> press_on_window(const shell::Window& window, shell::PhysicalPosition window_at,
                                                       const std::optional<DragPress>& pressed_at) {
    if (!pressed_at) return std::nullopt;
    auto size = window.outer_size();
    if (!size) return std::nullopt;
    const double f = window_scale_factor(window);
    // The press is scaled by the window's factor before it is compared with physical positions:
    // 120.4 at 1.5 gives 180.6, rounded to 181.
    const double x = std::round(pressed_at->x * f);
    const double y = std::round(pressed_at->y * f);
    const double left = window_at.x;
    const double top = window_at.y;
    // The left and top edges belong to the window, the right and bottom ones do not: a window at
    // 100 with width 300 accepts 100 to 399.
    if (!(x >= left && x < left + size->width && y >= top && y < top + size->height)) return std::nullopt;
    return shell::PhysicalPosition{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

// The marker is still nonzero when a recovery has not finished, such as one that met this drag at
// every attempt.
void recover_if_requested(const shell::App& app, PetWindowState& pet) {
    if (pet.latest_requested_display_change.load() != 0) request_pet_display_recovery(app, "drag_released");
}

// Undoes an admission that could not start. Phase and id are checked again, so a drag cancelled or
// replaced in the meantime is left alone.
void roll_back(const shell::App& app, PetWindowState& pet, std::uint64_t id) {
    {
        auto geometry = pet.geometry.lock();
        if (geometry && (*geometry)->phase == PetGeometryPhase::Dragging && (*geometry)->drag_admission == id) {
            (*geometry)->phase = PetGeometryPhase::Idle;
            (*geometry)->drag_endpoint.reset();
            (*geometry)->drag_admission.reset();
        }
    }
    // Updates may have been put off while the drag held the window, so they are started now, after
    // the geometry lock is released.
    start_deferred_pet_updates(app, false);
}

}  // namespace

base::Result<DragPress> read_drag_press(const base::Json& value) {
    if (!value.is_object() || !value.contains("x") || !value.contains("y") || !value["x"].is_number() ||
        !value["y"].is_number()) {
        return base::fail("expected a press point {x, y}");
    }
    DragPress press{value["x"].get<double>(), value["y"].get<double>()};
    // An infinite or NaN coordinate would spoil the later rounding and bounds test, so it is
    // refused here with the same message as a malformed point.
    if (!std::isfinite(press.x) || !std::isfinite(press.y)) return base::fail("expected a press point {x, y}");
    return press;
}

base::Result<std::uint64_t> begin_pet_window_drag(const shell::App& app, std::optional<DragPress> pressed_at) {
    auto pet = pet_window_state(app);
    if (!pet) return base::fail("the application state is not ready");
    // fetch_add returns the old value, hence the + 1. A refused drag uses up its number too, so
    // ids can have gaps but are not reused.
    const std::uint64_t id = pet->drag_admission_counter.fetch_add(1) + 1;
    {
        auto geometry = pet->geometry.lock();
        if (!geometry) return base::fail(poisoned());
        // The phase, endpoint and id change under one hold of the lock, so others do not see a
        // drag without its number or with an earlier drag's endpoint.
        if (auto taken = take_idle_pet_window(*pet, **geometry, PetGeometryPhase::Dragging); !taken) {
            return base::fail(taken.error());
        }
        (*geometry)->drag_endpoint.reset();
        (*geometry)->drag_admission = id;
    }
    pet->move_epoch.fetch_add(1);
    auto window = app.get_window("pet");
    if (!window) {
        roll_back(app, *pet, id);
        return base::fail("pet window not found");
    }
    auto position = window->outer_position();
    if (!position) {
        roll_back(app, *pet, id);
        return base::fail("failed to read the Windows pet position before drag");
    }
    auto task = std::make_shared<DragTask>();
    task->app = shell::WeakApp(app);
    task->id = id;
    task->start_window = *position;
    // The press point is preferred because the pointer may have moved before this call. With a
    // press at 200 and the cursor now at 206, the first poll moves the window by 6; starting from
    // 206 would leave it 6 behind the pointer throughout.
    task->start_cursor = press_on_window(*window, *position, pressed_at).value_or(app.backend().cursor_position());
    task->last_confirmed = *position;
    task->deadline = app.runtime().clock().now() + kDragDeadline;
    app.run_on_main_thread([task] { poll(task); });
    // The timer is not cancelled when the drag ends normally; it carries only the id, which
    // take_drag then no longer matches.
    app.after_on_main(kWatchdog, [id](shell::App& live) { end_pet_drag_by_watchdog(live, id); });
    return id;
}

base::Result<bool> cancel_pet_window_drag(const shell::App& app, std::optional<std::uint64_t> admission_id) {
    auto pet = pet_window_state(app);
    if (!pet) return base::fail("the application state is not ready");
    auto geometry = pet->geometry.lock();
    if (!geometry) return base::fail(poisoned());
    auto& g = **geometry;
    // No id, another drag's id or a drag that is already over gives false and changes nothing.
    if (!admission_id || g.phase != PetGeometryPhase::Dragging || g.drag_admission != admission_id) return false;
    // The window stays where the last poll put it and no position is saved. The next queued poll
    // finds the phase changed and stops.
    g.phase = PetGeometryPhase::Idle;
    g.drag_endpoint.reset();
    g.drag_admission.reset();
    return true;
}

void finish_pet_window_drag(const shell::App& app, std::uint64_t admission_id) {
    auto pet = pet_window_state(app);
    if (!pet) return;
    auto taken = take_drag(*pet, admission_id);
    if (!taken) return;
    // A failed save is only logged, because the window is still held as Updating and the geometry
    // step below must run in any case.
    if (*taken) {
        pet->move_epoch.fetch_add(1);
        if (auto persisted = persist_pet_window_position(app, (*taken)->x, (*taken)->y); !persisted) {
            base::log_line("pet-position", "failed to persist user drag: " + persisted.error());
        }
    }
    if (auto applied = apply_pet_geometry(app, PetGeometryRequest{}, true); !applied) {
        base::log_line("pet-window", "failed to apply updates after drag: " + applied.error());
    }
    // Comes last, after the drag's own position is saved and its updates are applied, so the
    // recovery starts from the new place.
    recover_if_requested(app, *pet);
}

void end_pet_drag_by_watchdog(const shell::App& app, std::uint64_t admission_id) {
    auto pet = pet_window_state(app);
    if (!pet) return;
    auto taken = take_drag(*pet, admission_id);
    if (!taken) return;
    // Counted even without an endpoint, since the polls may have moved the window before the
    // tracking broke off.
    pet->move_epoch.fetch_add(1);
    if (*taken) {
        if (auto persisted = persist_pet_window_position(app, (*taken)->x, (*taken)->y); !persisted) {
            base::log_line("pet-position", "failed to persist watchdog drag endpoint: " + persisted.error());
        }
    }
    // Unlike the ordinary ending, the update is not applied here but marked as pending and left to
    // the deferred task.
    mark_pet_geometry_pending(app, PetGeometryRequest{});
    start_deferred_pet_updates(app, false);
    recover_if_requested(app, *pet);
}

}  // namespace pet_window
