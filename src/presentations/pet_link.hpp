#pragma once
// How the presentations reach the pet window: they retire it, give it back and ask
// where it stands, and nothing else. The pet window installs its own steps here;
// until it does (and in tests that want a failing pet) the defaults below apply.
//
// None of these steps may take the desktop overlay writer: the presentations call
// `present_returning_pet` while they hold it, and the others after letting it go.
#include <functional>
#include <optional>

#include "base/result.hpp"
#include "shell/geometry.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace presentations {

struct PetLink {
    // Brings the pet window in line with what may show now (shows or hides it).
    std::function<base::Status(const shell::App&)> sync_visibility;
    // Shows the pet again as far as its rules allow (after a timed-away Skill).
    std::function<base::Status(const shell::App&)> request_visibility_restore;
    // The return from a seen break: the pet shows directly below the still visible overlay.
    std::function<base::Status(const shell::App&)> present_returning_pet;
    // The monitor the pet visibly stands on; nothing when none is known.
    std::function<base::Result<std::optional<shell::Monitor>>(const shell::App&, const shell::Window& pet)> pet_monitor;
};

// The app's link (managed state), installed with the defaults on first use.
PetLink pet_link(const shell::App& app);
void set_pet_link(const shell::App& app, PetLink link);

// Whether a presentation keeps the pet off the desktop: a retired pet of the overlay
// (also while a seen break is leaving) or a timed-away Skill that owns the pet.
bool presentation_holds_pet(const shell::App& app);

// The default steps.
base::Status sync_pet_visibility_default(const shell::App& app);
base::Status show_pet_below_wellness_fullscreen(const shell::App& app);
base::Result<std::optional<shell::Monitor>> select_display_from_pet_geometry(const shell::App& app,
                                                                             const shell::Window& pet);

}  // namespace presentations
