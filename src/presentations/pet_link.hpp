#pragma once
// How the presentations reach the pet window: they retire it, give it back and ask
// where it stands, and nothing else. The pet window installs its own steps here;
// until it does (and in tests that want a failing pet) the defaults below apply.
//
// None of these steps may take the desktop overlay writer: the presentations call
// `present_returning_pet` while they hold it, and the others after letting it go.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
    // Claims the pet window for a geometry change; refused while display recovery runs
    // ("pet display recovery is in progress") or a drag or another update holds it
    // ("pet window is already being dragged or updated").
    std::function<base::Status(const shell::App&)> begin_geometry_update;
    // Ends the update, applying a geometry request that came in meanwhile.
    std::function<base::Status(const shell::App&)> end_geometry_update;
    // Switches the skill menu's flag and input region (the whole surface while open),
    // writing its own trace stages under `trace_id`: "native-state-swapped", and
    // "native-stable-host" once a changed region is applied. A menu already in the
    // asked state is left alone. Puts the previous state back when it fails.
    std::function<base::Status(const shell::App&, bool open, const std::optional<std::string>& trace_id)>
        swap_skill_menu;
    // Checks that the pet window takes input where its state says it should.
    std::function<base::Status(const shell::App&)> verify_input_region;
    // Writes one "[skills:menu:trace]" line for a stage of a menu switch.
    std::function<void(const shell::App&, std::string_view trace_id, std::string_view stage, bool open,
                       const shell::Window& pet, std::string_view detail)>
        trace_skill_menu;
};

// The app's link (managed state), installed with the defaults on first use.
PetLink pet_link(const shell::App& app);
// Puts the given steps in place; steps left empty keep the ones already there.
void set_pet_link(const shell::App& app, PetLink link);

// Whether a presentation keeps the pet off the desktop: a retired pet of the overlay
// (also while a seen break is leaving) or a timed-away Skill that owns the pet.
bool presentation_holds_pet(const shell::App& app);

// The default steps.
base::Status sync_pet_visibility_default(const shell::App& app);
base::Status show_pet_below_wellness_fullscreen(const shell::App& app);
base::Status begin_pet_geometry_update_default(const shell::App& app);
base::Status end_pet_geometry_update_default(const shell::App& app);
base::Status swap_pet_skill_menu_default(const shell::App& app, bool open, const std::optional<std::string>& trace_id);
base::Result<std::optional<shell::Monitor>> select_display_from_pet_geometry(const shell::App& app,
                                                                             const shell::Window& pet);

}  // namespace presentations
