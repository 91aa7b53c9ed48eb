/*
 * Lends the pet window's place to a lesson and takes it back afterwards. The move step records a
 * loan: who holds it, the place to return to and the place the window was given. The return step
 * takes that loan, moves the window only if it still stands where the loan put it, and ends the
 * geometry update it began. The loan is shared state under the geometry lock. The hand-off test
 * stands apart and compares only its two arguments.
 */
#include "pet_window/tutorial_helpers.hpp"

#include <utility>

#include "core/app_state.hpp"
#include "pet_window/geometry.hpp"
#include "pet_window/placement.hpp"
#include "pet_window/private/geometry.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/skill_menu_layout.hpp"
#include "shell/app.hpp"

namespace pet_window {

bool same_pet_window_request(const std::optional<PetTutorialHandoff>& stored, const PetTutorialHandoffRequest& request) {
    if (!stored || stored->correlation_id != request.correlation_id) return false;
    if (request.pet_id != request.active_pet_id) return false;
    if (!request.pet_window_visible || !request.main_window_visible) return false;
    if (!stored->acknowledged || stored->consumed) return false;
    // A stored hand-off without a pet id matches no request.
    if (!stored->pet_id || *stored->pet_id != request.pet_id) return false;
    // Both sides are optional, so two absent accounts count as the same, while a sign-in or
    // sign-out in between makes them differ.
    if (stored->account_uid != request.account_uid) return false;
    return stored->main_window_presentation_id == request.main_window_presentation_id &&
           stored->skill_tutorial_generation == request.skill_tutorial_generation;
}

base::Status move_pet_for_tutorial_placement(const shell::App& app, const shell::Window& pet,
                                             std::vector<std::uint64_t>& snapshots,
                                             const std::vector<shell::Monitor>& monitors, double stage_x,
                                             double stage_y, double scale, const std::string& holder) {
    auto state = app.try_state<core::AppState>();
    auto geometry_state = pet_window_state(app);
    if (!state || !geometry_state) return base::fail("pet window not found");
    // Read before the menu closes and the window moves, because afterwards the place to return to
    // could no longer be read from the window.
    auto home = pet.outer_position();
    if (!home) return base::fail(home.error());
    auto closed = swap_pet_skill_menu_native_state(app, false, std::nullopt);
    if (!closed) return base::fail(closed.error());
    // Added before the steps that can still fail, so the caller can release the generation even if
    // the move does not succeed.
    if (*closed) snapshots.push_back(**closed);
    const shell::PhysicalPosition stage{saturate_i32(stage_x), saturate_i32(stage_y)};
    const auto origin = pet_window_origin_from_stage_point(pet_work_areas(monitors), stage, scale);
    if (auto moved = pet.set_position(origin); !moved) return base::fail(moved.error());
    // The place is the lesson's for a while, not the user's: it is not saved, and the
    // place before goes back when the lesson ends.
    auto geometry = geometry_state->geometry.lock();
    if (!geometry) return base::fail(std::string(base::kPoisonedLock));
    auto& loan = (*geometry)->loan;
    // A window still at the lent place keeps its first home. Lesson A moves it from (10, 10) to
    // (200, 200); if B follows at once, only holder and lent_at change and home stays (10, 10).
    // Had the window been dragged to (50, 50) first, a new loan would start with that as home.
    if (loan && loan->lent_at == *home) {
        loan->holder = holder;
        loan->lent_at = origin;
    } else {
        loan = PetPlaceLoan{holder, *home, origin};
    }
    return base::ok();
}

base::Result<bool> give_back_lent_pet_place(const shell::App& app, const std::optional<std::string>& holder) {
    auto pet = pet_window_state(app);
    if (!pet) return false;
    std::optional<PetPlaceLoan> loan;
    {
        auto geometry = pet->geometry.lock();
        if (!geometry) return base::fail(std::string(base::kPoisonedLock));
        auto& held = (*geometry)->loan;
        if (!held || (holder && held->holder != *holder)) return false;
        // Taken before the loan is removed, so a refusal leaves the loan in place for a later
        // attempt.
        if (auto taken = take_idle_pet_window(*pet, **geometry, PetGeometryPhase::Updating); !taken) {
            return base::fail(taken.error());
        }
        loan = std::exchange(held, std::nullopt);
    }
    bool moved = false;
    base::Status outcome = base::ok();
    if (auto window = app.get_window("pet")) {
        auto at = window->outer_position();
        // If the window stands elsewhere or its position cannot be read, it stays put. The loan is
        // already gone by then, so a later call will not move it either.
        if (at && *at == loan->lent_at) {
            outcome = window->set_position(loan->home);
            moved = static_cast<bool>(outcome);
        }
    }
    // Runs even when the move failed, because the window was taken for updating above and must be
    // let go. The move's error takes precedence over one from here.
    if (auto ended = complete_pet_geometry_update(app); !ended && outcome) outcome = ended;
    if (!outcome) return base::fail(outcome.error());
    return moved;
}

base::Status complete_pet_geometry_update(const shell::App& app) {
    auto pending = take_pending_pet_geometry(app);
    if (!pending) return base::fail(pending.error());
    if (!*pending) return base::ok();
    return apply_pet_geometry(app, **pending, true);
}

}  // namespace pet_window
