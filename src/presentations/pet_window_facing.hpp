#pragma once
// What the pet presentations lend the pet window: the skill tutorial's pet
// geometry slot, and the check that a correlation id still names the skill
// tutorial on screen.
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.hpp"
#include "base/result.hpp"

namespace shell {
class App;
}

namespace presentations {

// The lesson whose pet placement waits for the pet page to finish its video
// hand-over, and whether that lesson has been marked opened.
struct PetTutorialGeometrySlot {
    std::optional<std::string> correlation_id;
    bool opened = false;
};

// Managed state of the application.
struct PetTutorialGeometry {
    base::Guarded<PetTutorialGeometrySlot> slot;
};

// Whether `correlation_id` names the skill tutorial presentation on screen; when it
// does, the slot records it as opened. No skill tutorial is presented by this
// build's pet presentations yet, so the answer is false and nothing changes.
base::Result<bool> skill_tutorial_presentation_state(const shell::App& app, std::string_view correlation_id);

}  // namespace presentations
