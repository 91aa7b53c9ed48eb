/*
 * Keeps one table of callbacks in the application's state. Features edit it in place under its
 * lock, while callers get their own copy with the gaps filled, so a callback runs after the lock
 * is released.
 */
#include "pet_window/peers.hpp"

#include "shell/app.hpp"

namespace pet_window {
namespace {

struct InstalledPeers {
    base::Guarded<PetWindowPeers> peers;
};

std::shared_ptr<InstalledPeers> installed(const shell::App& app) { return app.try_state<InstalledPeers>(); }

}  // namespace

PetWindowPeers pet_window_peers(const shell::App& app) {
    PetWindowPeers peers;
    if (auto found = installed(app)) peers = *found->peers.lock_ignoring_poison();
    // Calling an empty std::function throws, so each gap gets a callable here and callers need no
    // test of their own.
    if (!peers.wellness_inputs) peers.wellness_inputs = [](const shell::App&) -> base::Result<WellnessGateInputs> { return WellnessGateInputs{}; };
    if (!peers.timed_away_held) peers.timed_away_held = [](const shell::App&) -> base::Result<bool> { return false; };
    if (!peers.release_timed_away_gate) peers.release_timed_away_gate = [](const shell::App&) { return base::ok(); };
    if (!peers.held_tutorial_scale) {
        peers.held_tutorial_scale = [](const shell::App&) -> base::Result<std::optional<double>> { return std::nullopt; };
    }
    if (!peers.store_held_tutorial_scale) peers.store_held_tutorial_scale = [](const shell::App&, double) { return base::ok(); };
    if (!peers.video_handoff_completed) peers.video_handoff_completed = [](const shell::App&) {};
    // Without an overlay to stand below, the pet is simply shown, so a return still brings it
    // back.
    if (!peers.restore_below_fullscreen_overlay) {
        peers.restore_below_fullscreen_overlay = [](const shell::App&, const shell::Window& pet) {
            return pet.show_without_activation();
        };
    }
    if (!peers.publish_ask_native_state) peers.publish_ask_native_state = [](const shell::App&) {};
    return peers;
}

void update_pet_window_peers(const shell::App& app, const std::function<void(PetWindowPeers&)>& change) {
    // The lock is held while `change` runs. Members it leaves alone keep what was installed
    // earlier.
    auto peers = app.state_or_emplace<InstalledPeers>()->peers.lock_ignoring_poison();
    change(*peers);
}

}  // namespace pet_window
