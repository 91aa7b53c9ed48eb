#pragma once
// What the pet window asks of the features that sit above it: the fullscreen
// overlay and the timed-away skill of the presentations, and the Ask window's
// native state. They install their answers at start-up (the presentations and
// the Ask window call into the pet window, so the pet window cannot call them by
// name). Until one is installed, its default says that nothing holds the pet.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "shell/window.hpp"

namespace shell {
class App;
}

namespace pet_window {

// The fullscreen overlay's fields that decide whether the pet may show.
struct WellnessGateInputs {
    bool mode_is_wellness = false;
    bool is_showing = false;
    bool screensaver_presentation_started = false;
    bool screensaver_presented = false;
    bool screensaver_pet_retired = false;
    bool wellness_presented = false;
};

struct PetWindowPeers {
    // Read under the fullscreen overlay's lock; its poisoned lock is an error.
    std::function<base::Result<WellnessGateInputs>(const shell::App&)> wellness_inputs;
    // Whether a timed-away skill holds the pet window.
    std::function<base::Result<bool>(const shell::App&)> timed_away_held;
    // Lets go of a timed-away skill's hold (the pet page reloaded).
    std::function<base::Status(const shell::App&)> release_timed_away_gate;
    // The scale the skill tutorial holds the pet at, when it holds one.
    std::function<base::Result<std::optional<double>>(const shell::App&)> held_tutorial_scale;
    std::function<base::Status(const shell::App&, double)> store_held_tutorial_scale;
    // Shows the pet without activation directly below the fullscreen overlay.
    std::function<base::Status(const shell::App&, const shell::Window&)> restore_below_fullscreen_overlay;
    // The pet page finished a video hand-over: a skill tutorial waiting for it may
    // now place the pet.
    std::function<void(const shell::App&)> video_handoff_completed;
    // Recomputes the Ask window's native state from the windows' visibility.
    std::function<void(const shell::App&)> publish_ask_native_state;
};

// The peers in force, defaults filled in for those not installed.
PetWindowPeers pet_window_peers(const shell::App& app);
// Installs `change` over the current peers (each feature sets its own members).
void update_pet_window_peers(const shell::App& app, const std::function<void(PetWindowPeers&)>& change);

}  // namespace pet_window
