/*
 * Lets the pet window read and change the presentations' state through installed callbacks, and
 * lends a pet held by a timed-away Skill to a lesson. The hold sits in owner_request_id;
 * take_over_timed_away_hold moves it to suspended_request_id, and set_skill_tutorial_presentation
 * moves it back for the same request. Both lock the owner before the suspended id, an order that
 * new code must keep to avoid deadlock. Both locks are released before the pet window is called or
 * anything is announced.
 */
#include "presentations/pet_window_facing.hpp"

#include <utility>

#include "core/app_state.hpp"
#include "pet_window/peers.hpp"
#include "pet_window/presentation.hpp"
#include "pet_window/visibility.hpp"
#include "presentations/overlay_state.hpp"
#include "presentations/timed_away.hpp"
#include "shell/app.hpp"

namespace presentations {
namespace {

std::string poisoned() { return std::string(base::kPoisonedLock); }

}  // namespace

void install_pet_window_facing(const shell::App& app) {
    // Both states are created before the callbacks go in, since those only look them up and treat
    // a missing one as nothing to do.
    app.state_or_emplace<PetWindowFacing>();
    app.state_or_emplace<PetTutorialGeometry>();
    pet_window::update_pet_window_peers(app, [](pet_window::PetWindowPeers& peers) {
        peers.wellness_inputs = [](const shell::App& a) -> base::Result<pet_window::WellnessGateInputs> {
            auto overlay = a.try_state<FullscreenOverlay>();
            // Without an overlay the gate gets default inputs, while a poisoned record is an
            // error.
            if (!overlay) return pet_window::WellnessGateInputs{};
            auto state = overlay->state.lock();
            if (!state) return base::fail(poisoned());
            const auto& s = **state;
            // The values go in by position and all six are bools, so the compiler would not notice
            // two of them swapped.
            return pet_window::WellnessGateInputs{s.mode == "wellness", s.is_showing, s.screensaver_presentation_started,
                                                  s.screensaver_presented, s.screensaver_pet_retired, s.wellness_presented};
        };
        // Only the owner counts: a hold suspended for a lesson answers false here.
        peers.timed_away_held = [](const shell::App& a) -> base::Result<bool> {
            auto owner = timed_away_slot(a).owner_request_id.lock();
            if (!owner) return base::fail(poisoned());
            return (*owner)->has_value();
        };
        // Clears the owner alone; a suspended request id stays where it is.
        peers.release_timed_away_gate = [](const shell::App& a) -> base::Status {
            auto owner = timed_away_slot(a).owner_request_id.lock();
            if (!owner) return base::fail(poisoned());
            (*owner)->reset();
            return base::ok();
        };
        peers.held_tutorial_scale = [](const shell::App& a) -> base::Result<std::optional<double>> {
            auto facing = a.try_state<PetWindowFacing>();
            if (!facing) return std::optional<double>{};
            auto held = facing->held_tutorial_scale.lock();
            if (!held) return base::fail(poisoned());
            return **held;
        };
        // Without the managed state the scale is dropped and the call still succeeds.
        peers.store_held_tutorial_scale = [](const shell::App& a, double scale) -> base::Status {
            auto facing = a.try_state<PetWindowFacing>();
            if (!facing) return base::ok();
            auto held = facing->held_tutorial_scale.lock();
            if (!held) return base::fail(poisoned());
            **held = scale;
            return base::ok();
        };
        peers.restore_below_fullscreen_overlay = [](const shell::App& a, const shell::Window& pet) {
            return restore_screensaver_window_for_pet(a, pet);
        };
        peers.video_handoff_completed = [](const shell::App& a) {
            auto tutorial = a.try_state<PetTutorialGeometry>();
            if (!tutorial) return;
            std::optional<std::string> pending;
            {
                auto slot = tutorial->slot.lock();
                if (!slot) return;
                // Pending means that an id is set and the tutorial has not opened; the id is
                // copied so that it outlives the lock.
                if ((*slot)->correlation_id && !(*slot)->opened) pending = (*slot)->correlation_id;
            }
            // The slot's lock is released before the presentation state takes it again.
            if (pending) (void)skill_tutorial_presentation_state(a, *pending);
        };
    });
}

// Asks neither the pet setting nor the timed-away owner, unlike
// show_pet_below_wellness_fullscreen, so the caller must have decided that the pet may show.
base::Status restore_screensaver_window_for_pet(const shell::App& app, const shell::Window& pet) {
    auto screensaver = app.get_window("screensaver");
    if (!screensaver) return base::fail("screensaver window not found");
    if (auto shown = pet.show_without_activation(); !shown) return shown;
    if (auto placed = pet.place_below(*screensaver); !placed) return base::fail("failed to show Pet below Wellness fullscreen");
    return base::ok();
}

base::Result<std::optional<std::string>> take_over_timed_away_hold(const shell::App& app) {
    auto& slot = timed_away_slot(app);
    std::optional<std::string> taken;
    {
        auto owner = slot.owner_request_id.lock();
        if (!owner) return base::fail(poisoned());
        auto suspended = slot.suspended_request_id.lock();
        if (!suspended) return base::fail(poisoned());
        // Both locks are held by now, so a poisoned one leaves the hold in place and no other
        // holder of them sees it half moved. Owner "a" with nothing suspended becomes no owner
        // with "a" suspended; without an owner, an earlier suspended id is kept.
        taken = std::exchange(**owner, std::nullopt);
        if (taken) **suspended = taken;
    }
    if (!taken) return taken;
    // The lesson borrows the pet: it is on the desktop for now.
    announce_pet_away(app);
    auto restored = pet_window::request_pet_visibility_restore(app, true, true);
    if (restored) return taken;
    // The pet could not be shown, so the hold goes back to its owner before the error is returned.
    set_skill_tutorial_presentation(app, *taken);
    return base::fail(restored.error());
}

// An id other than the suspended one changes nothing, so a late or repeated call has no effect.
// The argument must not refer to the slot's own string, which is reset before the id is copied to
// the owner.
void set_skill_tutorial_presentation(const shell::App& app, const std::string& request_id) {
    auto& slot = timed_away_slot(app);
    bool handed_back = false;
    {
        auto owner = slot.owner_request_id.lock();
        if (!owner) return;
        auto suspended = slot.suspended_request_id.lock();
        if (!suspended || **suspended != request_id) return;
        (*suspended)->reset();
        // If another request took the pet meanwhile, it keeps it: with "a" suspended and "b" as
        // owner, "a" is dropped and "b" stays.
        if (!**owner) {
            **owner = request_id;
            handed_back = true;
        }
    }
    // With no change of owner there is nothing to sync or announce.
    if (!handed_back) return;
    (void)pet_window::sync_pet_window_visibility(app);
    announce_pet_away(app);
}

}  // namespace presentations
