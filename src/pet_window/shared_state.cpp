/*
 * Answers other features' questions about the pet window, takes their recovery requests and lends
 * them locks on its state, which it looks up in the app. When no state has been made yet, a
 * question answers false, a hold comes back empty and a request does nothing. A recovery request
 * is tracked by number: it takes the next sequence, raises the latest requested number to it, and
 * counts as pending while that number is not 0.
 */
#include "pet_window/shared_state.hpp"

#include "pet_window/private/state.hpp"
#include "shell/app.hpp"

namespace pet_window {
namespace {

// A lock kept with the state it locks, so the state outlives the lock.
template <class T>
struct KeptLock {
    // Members are destroyed in reverse order, so the lock below lets go before this pointer can
    // free the state it locks.
    std::shared_ptr<PetWindowState> state;
    typename base::Guarded<T>::Lock lock;
};

template <class T>
PetStateHold keep(std::shared_ptr<PetWindowState> state, typename base::Guarded<T>::Lock lock) {
    // The shared pointer remembers how to destroy the concrete KeptLock, so PetStateHold can drop
    // a lock of any type through a plain void pointer.
    return PetStateHold(std::make_shared<KeptLock<T>>(KeptLock<T>{std::move(state), std::move(lock)}));
}

}  // namespace

void merge_geometry_request(PetGeometryRequest& pending, const PetGeometryRequest& incoming) {
    // A request to restore visibility sticks once made, while the first mode asked for wins over
    // later ones.
    pending.restore_visibility = pending.restore_visibility || incoming.restore_visibility;
    if (!pending.mode) pending.mode = incoming.mode;
}

bool stands_where_the_program_put_it(const PetGeometryState& geometry, shell::PhysicalPosition outer) {
    if (geometry.stage_anchor && geometry.stage_anchor->window_at == outer) return true;
    return geometry.loan && geometry.loan->lent_at == outer;
}

PetWindowFlags& pet_window_flags(const shell::App& app) { return *app.state_or_emplace<PetWindowFlags>(); }

std::shared_ptr<PetWindowState> pet_window_state(const shell::App& app) { return app.try_state<PetWindowState>(); }

bool stands_displaced(PetWindowState& pet, const StagePoint& point) {
    auto displaced = pet.displaced.lock();
    return displaced && **displaced && (**displaced)->shown == point;
}

void manage_pet_window_state(const shell::App& app) { app.manage(std::make_shared<PetWindowState>()); }

bool is_pet_display_recovery_active(const shell::App& app) {
    auto state = pet_window_state(app);
    if (!state) return false;
    auto recovery = state->display_recovery.lock();
    return !recovery || (*recovery)->recovering;
}

bool is_pet_display_recovery_pending(const shell::App& app) {
    if (is_pet_display_recovery_active(app)) return true;
    // The recovery marks a request as pending until its last attempt is over.
    auto state = pet_window_state(app);
    return state && state->latest_requested_display_change.load() != 0;
}

bool pet_page_presented_frame(const shell::App& app) {
    auto state = pet_window_state(app);
    if (!state) return false;
    auto readiness = state->renderer.lock();
    return !readiness || (*readiness)->presented.has_value();
}

base::Result<std::optional<DisplayRecoveryHold>> hold_pet_display_recovery(const shell::App& app) {
    auto state = pet_window_state(app);
    if (!state) return std::optional<DisplayRecoveryHold>{};
    auto recovery = state->display_recovery.lock();
    if (!recovery) return base::fail(std::string(base::kPoisonedLock));
    DisplayRecoveryHold held;
    // Read under the recovery lock, so the flag cannot change before the caller gets the hold.
    held.pending = (*recovery)->recovering || state->latest_requested_display_change.load() != 0;
    held.hold = keep<PetDisplayRecoveryState>(state, std::move(*recovery));
    return std::optional<DisplayRecoveryHold>{std::move(held)};
}

base::Result<std::optional<MoveInHold>> hold_pet_move_in(const shell::App& app) {
    auto state = pet_window_state(app);
    if (!state) return std::optional<MoveInHold>{};
    auto target = state->move_in_target.lock();
    if (!target) return base::fail(std::string(base::kPoisonedLock));
    MoveInHold held;
    held.moving_in = (*target)->has_value();
    held.hold = keep<std::optional<PetMoveInTarget>>(state, std::move(*target));
    return std::optional<MoveInHold>{std::move(held)};
}

void request_pet_display_recovery(const shell::App& app, const std::string& reason) {
    auto state = pet_window_state(app);
    if (!state) return;
    const auto sequence = state->display_change_sequence.fetch_add(1) + 1;
    raise_to(state->latest_requested_display_change, sequence);
    std::function<void(const shell::App&, const std::string&, std::uint64_t)> start;
    {
        // The starter is copied under its lock and called after the lock is released, so it does
        // not run with that lock held.
        auto starter = state->display_recovery_starter.lock_ignoring_poison();
        start = *starter;
    }
    if (start) return start(app, reason, sequence);
    // Nothing to recover with: the request is complete as soon as it is made.
    auto expected = sequence;
    // Clears the number only if it is still this request's: if request 5 finds 6 here, the newer 6
    // stays pending.
    state->latest_requested_display_change.compare_exchange_strong(expected, 0);
}

void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t candidate) {
    auto seen = value.load();
    // A failed exchange reloads the seen value, so the loop ends once the stored number is at
    // least the candidate. Raising 7 to 5 leaves 7.
    while (seen < candidate && !value.compare_exchange_weak(seen, candidate)) {
    }
}

}  // namespace pet_window
