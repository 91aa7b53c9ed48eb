#pragma once
// What the pet window reads of the presentations: the fullscreen overlay's
// fields that gate the pet, the timed-away skill's hold on the pet window, the
// scale the skill tutorial holds the pet at, the lesson waiting for its pet
// placement, and showing the pet right below the fullscreen overlay when it
// comes back.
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

// The lesson whose pet placement waits for the pet page to finish its video
// hand-over, and whether that lesson has been marked opened.
struct PetTutorialGeometrySlot {
    std::optional<std::string> correlation_id;
    bool opened = false;
};

struct PetWindowFacing {
    // The request id of the timed-away skill that holds the pet window.
    base::Guarded<std::optional<std::string>> timed_away_gate;
    // A timed-away request the skill tutorial took over; always locked after the gate.
    base::Guarded<std::optional<std::string>> cancelled_timed_away_request;
    // The settings' petScale as it was when the skill tutorial took the pet.
    base::Guarded<std::optional<double>> held_tutorial_scale;
    base::Guarded<PetTutorialGeometrySlot> tutorial_geometry;
};

// Makes the state and hands the pet window its readers. Start-up, once.
void install_pet_window_facing(const shell::App& app);

// Whether `correlation_id` names the skill tutorial presentation on screen; when it
// does, the slot records it as opened. No skill tutorial is presented by this
// build's pet presentations yet, so the answer is false and nothing changes.
base::Result<bool> skill_tutorial_presentation_state(const shell::App& app, std::string_view correlation_id);

// The skill tutorial takes the pet window over from a timed-away skill: the
// skill's request id (kept as the cancelled one), or nothing when no skill held
// the pet. When the pet cannot be shown again the hold goes back to the skill.
base::Result<std::optional<std::string>> take_over_timed_away_hold(const shell::App& app);

// Gives a hold the skill tutorial took over back to its timed-away skill, when
// the cancelled request is still `request_id` and no other skill holds the pet.
void set_skill_tutorial_presentation(const shell::App& app, const std::string& request_id);

// Shows the pet without activation directly below the screensaver window (the
// fullscreen overlay), so the overlay's exit reveals it.
base::Status restore_screensaver_window_for_pet(const shell::App& app, const shell::Window& pet);

}  // namespace presentations
