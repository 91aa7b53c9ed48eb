/*
 * Keeps a single slot saying which pet is being held and by which request. A set call checks the
 * caller and its arguments, then decides under the slot's lock whether anything changes; only a
 * real change goes on to clear the renderer's reports, bring the window's visibility in line and
 * tell the pet page, in that order. Reads answer with the same JSON as that event.
 */
#include "pet_window/move_in.hpp"

#include "base/text.hpp"
#include "core/app_state.hpp"
#include "pet_window/presentation.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/visibility.hpp"
#include "shell/app.hpp"

namespace pet_window {

base::Json move_in_target_json(const std::optional<PetMoveInTarget>& target) {
    if (!target) return nullptr;
    base::Json out = base::Json::object();
    out["petId"] = target->pet_id;
    out["requestId"] = target->request_id;
    return out;
}

base::Result<bool> set_pet_move_in_target(const shell::App& app, const std::string& caller,
                                          std::optional<std::string> pet_id, std::uint64_t request_id) {
    if (caller != "main") return base::fail("move-in presentation state can only be set by the main window");
    if (request_id == 0) return base::fail("move-in presentation requestId must be positive");
    if (pet_id) {
        pet_id = std::string(base::trim_unicode_space(*pet_id));
        // An id made only of spaces counts as a release, the same as passing none.
        if (pet_id->empty()) pet_id.reset();
    }
    auto state = app.try_state<core::AppState>();
    auto pet = pet_window_state(app);
    if (!state || !pet) return base::fail("pet window not found");
    auto active = active_pet_id(*state);
    if (!active) return base::fail(active.error());

    std::optional<PetMoveInTarget> now_stored;
    bool active_involved = false;
    {
        auto slot = pet->move_in_target.lock();
        if (!slot) return base::fail(std::string(base::kPoisonedLock));
        auto& stored = **slot;
        // Worked out before the slot is overwritten, since both the pet let go and the pet now
        // held matter.
        active_involved = (stored && stored->pet_id == *active) || (pet_id && *pet_id == *active);
        bool changed = false;
        if (!pet_id) {
            // A release must name the stored request exactly, while a hold needs a higher number.
            // With 7 stored, holds 6 and 7 do nothing, 8 replaces it, and only release 7 clears
            // it.
            if (stored && stored->request_id == request_id) {
                stored.reset();
                changed = true;
            }
        } else if (!stored || stored->request_id < request_id) {
            stored = PetMoveInTarget{*pet_id, request_id};
            changed = true;
        }
        if (!changed) return false;
        // Copied under the lock, so the event below carries what this call stored even if another
        // call changes the slot meanwhile.
        now_stored = stored;
    }
    if (active_involved) {
        // The renderer must report the active pet afresh once it is back.
        auto renderer = pet->renderer.lock();
        if (!renderer) return base::fail(std::string(base::kPoisonedLock));
        (*renderer)->target.reset();
        (*renderer)->decoded.reset();
        (*renderer)->presented.reset();
    }
    if (auto synced = sync_pet_window_visibility(app); !synced) return base::fail(synced.error());
    if (auto sent = app.emit_to("pet", "pet-window://move-in-presentation", move_in_target_json(now_stored)); !sent) {
        return base::fail(sent.error());
    }
    return true;
}

base::Result<base::Json> get_pet_move_in_target(const shell::App& app, const std::string& caller) {
    if (caller != "main" && caller != "pet") {
        return base::fail("move-in presentation state can only be read by the main or pet window");
    }
    auto pet = pet_window_state(app);
    if (!pet) return base::fail("the application state is not ready");
    auto slot = pet->move_in_target.lock();
    if (!slot) return base::fail(std::string(base::kPoisonedLock));
    return move_in_target_json(**slot);
}

}  // namespace pet_window
