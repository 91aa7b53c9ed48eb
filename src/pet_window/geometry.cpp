/*
 * Guards the pet window's frame with one phase and one pending request, both under the geometry
 * lock. A caller that moves the phase from Idle to Updating owns the window; an update that finds
 * it taken leaves its wish in the pending request. The owner's pass loops: apply the frame, save
 * the stage point or just check for a recovery, restore visibility, then take the next pending
 * request. Finding none sets the phase back to Idle. Where the geometry and recovery locks are
 * both held, geometry is taken first. Deferred requests are retried by a step that reschedules
 * itself on the main thread.
 */
#include "pet_window/geometry.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "pet_window/input_region.hpp"
#include "pet_window/layout.hpp"
#include "pet_window/peers.hpp"
#include "pet_window/presentation.hpp"
#include "pet_window/private/geometry.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/window_layout.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace pet_window {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kFirstDelay{50};
constexpr milliseconds kLongestDelay{1000};

std::string poisoned() { return std::string(base::kPoisonedLock); }

std::shared_ptr<PetWindowState> state_of(const shell::App& app) { return pet_window_state(app); }

// Reads the recovery flag while the geometry lock is held (geometry before recovery).
base::Result<bool> recovering_locked(PetWindowState& pet) {
    auto recovery = pet.display_recovery.lock();
    if (!recovery) return base::fail(poisoned());
    return (*recovery)->recovering;
}

// One pass with a mode: the window takes the size of the settings' scale around
// its stage centre and the compact input region again; the stage point of the place
// kept (where the pet stands unless the size had to be fitted onto the work area).
base::Result<std::optional<StagePoint>> apply_frame(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    // Copied so that the settings lock is free again before the window calls;
    // compact_pet_input_region takes the same lock later in this pass.
    core::Settings settings;
    {
        auto locked = state->settings.lock();
        if (!locked) return base::fail(poisoned());
        settings = **locked;
    }
    auto window = app.get_window("pet");
    // With no window there is nothing to resize, so the pass succeeds without a point and the
    // request counts as served.
    if (!window) return std::optional<StagePoint>{};
    const double f = window_scale_factor(*window);
    auto outer = window->outer_size();
    // The old layout comes from the window's real height, because apply_pet_scale stores the new
    // scale before the pass runs. If the size cannot be read, the settings' scale stands in and
    // before equals after.
    const auto before =
        layout_for_scale(outer ? pet_scale_from_window_height(outer->height, f) : settings.pet_scale);
    const auto after = layout_for_scale(settings.pet_scale);
    std::vector<MonitorRect> work_areas;
    for (const auto& monitor : app.backend().monitors()) work_areas.push_back(monitor_rect(monitor));
    auto pet = state_of(app);
    if (!pet) return base::fail("the application state is not ready");
    std::optional<PetStageAnchor> anchor;
    // The lock lasts for this statement alone, so it is not held while the window changes. An
    // unreadable lock leaves the anchor empty and the pass goes on.
    if (auto geometry = pet->geometry.lock()) anchor = (*geometry)->stage_anchor;
    auto changed = guarded_pet_geometry_change(*window, before, after, work_areas, anchor);
    if (!changed) return base::fail(changed.error());
    if (auto geometry = pet->geometry.lock()) (*geometry)->stage_anchor = changed->anchor;
    // A failure from here on comes after the window has already changed size; the caller queues
    // the request again and the whole frame is applied once more.
    if (pet_window_flags(app).skill_tutorial_open.load()) {
        if (auto held = pet_window_peers(app).store_held_tutorial_scale(app, settings.pet_scale); !held) {
            return base::fail(held.error());
        }
    }
    // An open skill menu takes input over the whole window, so the compact region must not be laid
    // over it.
    if (!pet_window_flags(app).skill_menu_open.load()) {
        if (auto region = apply_pet_input_region(app, true, kCompactRegionHeight); !region) {
            return base::fail(region.error());
        }
    }
    // The place saved is the one the user gave: a move that only made the new size
    // fit is undone when a size that fits comes back, and is not theirs to keep.
    if (!changed->position) return std::optional<StagePoint>{};
    return std::optional<StagePoint>{changed->kept_stage};
}

// Without a point to save: what a save would have found, under the same locks.
base::Result<PetPositionPersistOutcome> outcome_without_write(const shell::App& app) {
    auto pet = state_of(app);
    if (!pet) return base::fail("the application state is not ready");
    core::SettingsWrite how;
    how.announce = core::SettingsAnnounce::none;
    how.veto = [&pet]() -> base::Result<bool> { return recovering_locked(*pet); };
    // The callback changes nothing and nothing is announced. The call is made for its veto, which
    // tells whether a display recovery started while the frame was being applied.
    auto found = core::write_settings(app, how, [](core::Settings&) -> base::Result<bool> { return false; });
    if (!found) return base::fail(found.error().text);
    return *found == core::SettingsWritten::vetoed ? PetPositionPersistOutcome::SkippedDuringRecovery
                                                   : PetPositionPersistOutcome::Unchanged;
}

// Puts a failed pass's request back and lets go of the window.
base::Status release_with(const shell::App& app, const PetGeometryRequest& request, std::string error) {
    // The merge and the change to Idle share one hold of the lock, so whoever claims the window
    // next finds the request waiting. No retry is scheduled here.
    mark_pet_geometry_pending(app, request);
    return base::fail(std::move(error));
}

void deferred_step(shell::App& app, bool keep_mode, milliseconds delay);

// The delay is both the wait and the value handed to the next step, which doubles it if it has to
// wait again.
void schedule_deferred_step(const shell::App& app, bool keep_mode, milliseconds delay) {
    app.after_on_main(delay, [keep_mode, delay](shell::App& live) { deferred_step(live, keep_mode, delay); });
}

// The defaults are the answer for an unreadable lock: busy, so the deferred step backs off instead
// of acting.
struct Look {
    bool busy = true;
    bool pending = false;
};

// The lock is released on return, so the answer may be out of date at once. It decides when to
// try; the claim itself tests the phase again under the lock.
Look look(PetWindowState& pet) {
    auto geometry = pet.geometry.lock();
    if (!geometry) return Look{};
    return Look{(*geometry)->phase != PetGeometryPhase::Idle, !(*geometry)->pending.empty()};
}

void deferred_step(shell::App& app, bool keep_mode, milliseconds delay) {
    auto pet = state_of(app);
    if (!pet) return;
    const auto seen = look(*pet);
    // Starting from 50 ms with the window staying busy, the next looks come after 100, 200, 400,
    // 800 and then 1000 ms each.
    const auto longer = std::min(delay * 2, kLongestDelay);
    if (seen.busy) return schedule_deferred_step(app, keep_mode, longer);
    if (seen.pending) {
        // After success one more look follows in 50 ms, and if nothing is waiting then, the chain
        // ends. A pass that failed or left something waiting gets the longer delay.
        const bool done = apply_deferred_pet_updates(app, keep_mode);
        return schedule_deferred_step(app, keep_mode, done ? kFirstDelay : longer);
    }
    // The flag is cleared before the second look. A request queued after the first look may have
    // had its start refused because the flag was still set, and without this look it would be left
    // waiting. Restarting goes through the flag again, so two chains do not run side by side.
    pet->deferred_update_running.exchange(false);
    const auto again = look(*pet);
    if (again.busy || again.pending) start_deferred_pet_updates(app, keep_mode);
}

}  // namespace

// The caller must hold the geometry lock, or another claim could slip in between the test of the
// phase and its change. Recovery is tested first, so its error is the one reported when both
// reasons apply.
base::Status take_idle_pet_window(PetWindowState& pet, PetGeometryState& geometry, PetGeometryPhase phase) {
    auto recovering = recovering_locked(pet);
    if (!recovering) return base::fail(recovering.error());
    if (*recovering) return base::fail(kRecoveryInProgress);
    if (geometry.phase != PetGeometryPhase::Idle) return base::fail(kWindowBusy);
    geometry.phase = phase;
    return base::ok();
}

base::Status claim_pet_geometry(const shell::App& app) {
    auto pet = state_of(app);
    if (!pet) return base::fail("the application state is not ready");
    auto geometry = pet->geometry.lock();
    if (!geometry) return base::fail(poisoned());
    // The lock goes on return, but the phase stays Updating and keeps the window claimed until
    // release_pet_geometry.
    return take_idle_pet_window(*pet, **geometry, PetGeometryPhase::Updating);
}

base::Status release_pet_geometry(const shell::App& app) {
    // With nothing pending, this call has already set the phase to Idle. Otherwise the phase is
    // still Updating and the pass below ends it.
    auto pending = take_pending_pet_geometry(app);
    if (!pending) return base::fail(pending.error());
    if (*pending) return apply_pet_geometry(app, **pending, false);
    return base::ok();
}

// Idle is set whatever the phase was, so a call by anyone but the current owner would take the
// window from that owner.
void mark_pet_geometry_pending(const shell::App& app, PetGeometryRequest request) {
    auto pet = state_of(app);
    if (!pet) return;
    auto geometry = pet->geometry.lock();
    if (!geometry) return;
    merge_geometry_request((*geometry)->pending, request);
    (*geometry)->phase = PetGeometryPhase::Idle;
}

base::Result<std::optional<PetGeometryRequest>> begin_pet_geometry_update(const shell::App& app,
                                                                          bool restore_visibility) {
    auto pet = state_of(app);
    if (!pet) return base::fail("the application state is not ready");
    auto geometry = pet->geometry.lock();
    if (!geometry) return base::fail(poisoned());
    auto recovering = recovering_locked(*pet);
    if (!recovering) return base::fail(recovering.error());
    auto& g = **geometry;
    // The wish is recorded before the window is tested, so a refused caller leaves it for later.
    // For example, a visibility restore asked for during a drag sets the pending flag and returns
    // an empty optional, which means queued and not failed.
    if (!restore_visibility) g.pending.mode = PetGeometryMode::ApplyAndPersist;
    g.pending.restore_visibility = g.pending.restore_visibility || restore_visibility;
    if (*recovering || g.phase != PetGeometryPhase::Idle) return std::optional<PetGeometryRequest>{};
    g.phase = PetGeometryPhase::Updating;
    // The exchange also picks up wishes that earlier refused callers left, and clears them so they
    // are not served twice.
    return std::optional<PetGeometryRequest>{std::exchange(g.pending, PetGeometryRequest{})};
}

// For the owner of the window. A returned request leaves the phase at Updating, and the caller
// must go on to serve it.
base::Result<std::optional<PetGeometryRequest>> take_pending_pet_geometry(const shell::App& app) {
    auto pet = state_of(app);
    if (!pet) return base::fail("the application state is not ready");
    auto geometry = pet->geometry.lock();
    if (!geometry) return base::fail(poisoned());
    auto recovering = recovering_locked(*pet);
    if (!recovering) return base::fail(recovering.error());
    auto& g = **geometry;
    // The test and the change to Idle share one hold of the lock, so no request can arrive unseen
    // between them. During a recovery a pending request stays where it is.
    if (*recovering || g.pending.empty()) {
        g.phase = PetGeometryPhase::Idle;
        return std::optional<PetGeometryRequest>{};
    }
    return std::optional<PetGeometryRequest>{std::exchange(g.pending, PetGeometryRequest{})};
}

// The phase must already be Updating. Failures queue the unfinished work again and set Idle.
base::Status apply_pet_geometry(const shell::App& app, PetGeometryRequest request, bool keep_mode) {
    // This touches the request passed in; those taken from the pending request further down keep
    // their own mode.
    if (!keep_mode && request.mode) request.mode = PetGeometryMode::ApplyOnly;
    while (true) {
        PetPositionPersistOutcome outcome = PetPositionPersistOutcome::Unchanged;
        if (request.mode) {
            auto point = apply_frame(app);
            if (!point) return release_with(app, request, point.error());
            if (*request.mode == PetGeometryMode::ApplyAndPersist && *point) {
                auto persisted = persist_pet_window_position(app, (*point)->x, (*point)->y);
                if (!persisted) return release_with(app, request, persisted.error());
                outcome = *persisted;
            } else {
                auto found = outcome_without_write(app);
                if (!found) return release_with(app, request, found.error());
                outcome = *found;
            }
            // A recovery began during the pass, so the request goes back to the pending one. If
            // the recovery is still running, the window is let go and the call succeeds with the
            // work waiting. If it has ended meanwhile, the merged request is taken out again and
            // the frame is redone, with the phase still Updating.
            if (outcome == PetPositionPersistOutcome::SkippedDuringRecovery) {
                auto pet = state_of(app);
                auto geometry = pet->geometry.lock();
                if (!geometry) return base::fail(poisoned());
                merge_geometry_request((*geometry)->pending, request);
                auto recovering = recovering_locked(*pet);
                if (!recovering || *recovering) {
                    (*geometry)->phase = PetGeometryPhase::Idle;
                    return recovering ? base::ok() : base::Status(base::fail(recovering.error()));
                }
                request = std::exchange((*geometry)->pending, PetGeometryRequest{});
                continue;
            }
        }
        if (request.restore_visibility) {
            if (auto restored = request_pet_visibility_restore(app, false, false); !restored) {
                // The frame part is done by now, so just the visibility wish is queued again.
                mark_pet_geometry_pending(app, PetGeometryRequest{true, std::nullopt});
                return base::fail(restored.error());
            }
        }
        auto next = take_pending_pet_geometry(app);
        if (!next) {
            // An empty request has nothing to add; the call is there to set the phase to Idle,
            // which a failed take leaves at Updating.
            mark_pet_geometry_pending(app, PetGeometryRequest{});
            return base::fail(next.error());
        }
        if (!*next) return base::ok();
        request = **next;
    }
}

// True means a request was claimed and applied and nothing is waiting afterwards; having nothing
// to do also gives false.
bool apply_deferred_pet_updates(const shell::App& app, bool keep_mode) {
    auto pet = state_of(app);
    if (!pet) return false;
    PetGeometryRequest request;
    {
        auto geometry = pet->geometry.lock();
        if (!geometry) {
            base::log_line("pet-window", "failed to read deferred updates: " + poisoned());
            return false;
        }
        auto recovering = recovering_locked(*pet);
        if (!recovering) {
            base::log_line("pet-window", "failed to read deferred updates: " + recovering.error());
            return false;
        }
        auto& g = **geometry;
        // Tested again because the lock was released since the step's look, and another caller may
        // have claimed the window.
        if (*recovering || g.phase != PetGeometryPhase::Idle || g.pending.empty()) return false;
        request = std::exchange(g.pending, PetGeometryRequest{});
        g.phase = PetGeometryPhase::Updating;
    }
    if (auto applied = apply_pet_geometry(app, request, keep_mode); !applied) {
        base::log_line("pet-window", "failed to apply deferred updates: " + applied.error());
        return false;
    }
    // Success alone is not enough: a pass cut short by a recovery also succeeds, yet leaves its
    // request waiting.
    const auto seen = look(*pet);
    return !seen.busy && !seen.pending;
}

void start_deferred_pet_updates(const shell::App& app, bool keep_mode) {
    auto pet = state_of(app);
    if (!pet) return;
    bool expected = false;
    // Whoever turns the flag from false to true starts the chain; later callers rely on the one
    // already running.
    if (!pet->deferred_update_running.compare_exchange_strong(expected, true)) return;
    shell::WeakApp weak(app);
    app.run_on_main_thread([weak, keep_mode] {
        // The first look happens as soon as the main thread runs this; 50 ms is just the base for
        // later delays.
        if (auto live = weak.lock()) deferred_step(live, keep_mode, kFirstDelay);
    });
}

base::Result<core::Settings> apply_pet_scale(const shell::App& app, double scale) {
    const double stored = effective_pet_scale(scale);
    // The scale must be stored before the window is claimed, because apply_frame reads it from the
    // settings. Two changes during a drag therefore leave one pending request, and its pass uses
    // the later scale.
    if (auto changed = core::change_settings(app, [stored](core::Settings& s) { s.pet_scale = stored; }); !changed) {
        return base::fail(changed.error());
    }
    auto claimed = begin_pet_geometry_update(app, false);
    if (!claimed) return base::fail(claimed.error());
    // An empty claim is no error: the scale is saved and the resize waits for the window.
    if (*claimed) {
        if (auto applied = apply_pet_geometry(app, **claimed, true); !applied) return base::fail(applied.error());
    }
    auto state = app.try_state<core::AppState>();
    return core::clone_settings(*state);
}

base::Result<base::Json> set_pet_scale(const shell::App& app, double scale) {
    if (auto applied = apply_pet_scale(app, scale); !applied) return base::fail(applied.error());
    return core::settings_snapshot(*app.try_state<core::AppState>());
}

}  // namespace pet_window
