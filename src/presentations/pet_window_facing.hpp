#pragma once
// What the presentations lend the pet window: the fullscreen overlay's fields that
// gate the pet, the timed-away Skill's hold on the pet window, the scale the skill
// tutorial holds the pet at, the tutorial's pet geometry slot, and showing the pet
// right below the fullscreen overlay when it comes back.
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.hpp"
#include "base/result.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace presentations {

struct PetWindowFacing {
    // The settings' petScale as it was when the skill tutorial took the pet.
    base::Guarded<std::optional<double>> held_tutorial_scale;
};

// The lesson whose tutorial geometry was asked to close and is not closed yet, and
// whether a retry round is working on it (`opened`). A round that gave up leaves the
// id with `opened` false; the pet page's finished video hand-over asks again.
struct PetTutorialGeometrySlot {
    std::optional<std::string> correlation_id;
    bool opened = false;
};

// Managed state of the application.
struct PetTutorialGeometry {
    base::Guarded<PetTutorialGeometrySlot> slot;
};

// Makes the state and hands the pet window its readers. Start-up, once.
void install_pet_window_facing(const shell::App& app);

// Shows the pet without activation directly below the screensaver window (the
// fullscreen overlay), so the overlay's exit reveals it.
base::Status restore_screensaver_window_for_pet(const shell::App& app, const shell::Window& pet);

// Asks for the lesson's tutorial geometry to close: true when `correlation_id` is
// the lesson on screen (a close round starts unless one already runs), false
// otherwise. Defined with the tutorial geometry.
base::Result<bool> skill_tutorial_presentation_state(const shell::App& app, std::string_view correlation_id);

// The skill tutorial takes the pet window over from a timed-away skill: the
// skill's request id (kept as the suspended one), or nothing when no skill held
// the pet. When the pet cannot be shown again the hold goes back to the skill.
base::Result<std::optional<std::string>> take_over_timed_away_hold(const shell::App& app);

// Gives a hold the skill tutorial took over back to its timed-away skill, when
// the suspended request is still `request_id` and no other skill holds the pet.
void set_skill_tutorial_presentation(const shell::App& app, const std::string& request_id);

}  // namespace presentations
