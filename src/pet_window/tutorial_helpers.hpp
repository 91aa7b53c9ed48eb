#pragma once
// The pet-window steps the skill tutorial takes from its own main-thread work:
// deciding whether a hand-off request is still the one it stored, and, with the
// pet window's state, taking over a timed-away skill's hold, moving the pet for a
// lesson and finishing a geometry update.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "pet_window/layout.hpp"
#include "pet_window/shared_state.hpp"
#include "shell/geometry.hpp"
#include "shell/window.hpp"

namespace shell {
class App;
}

namespace pet_window {

// The skill tutorial's stored hand-off of the pet window to a lesson.
struct PetTutorialHandoff {
    std::string correlation_id;
    std::optional<std::string> pet_id;
    std::optional<std::string> account_uid;
    std::uint64_t main_window_presentation_id = 0;
    std::uint64_t skill_tutorial_generation = 0;
    bool consumed = false;
    bool acknowledged = false;
};

// The page's finish request and what holds now.
struct PetTutorialHandoffRequest {
    std::string correlation_id;
    std::string pet_id;
    // The active pet ("" when none) and the signed-in account (none when nobody).
    std::string active_pet_id;
    std::optional<std::string> account_uid;
    std::uint64_t main_window_presentation_id = 0;
    std::uint64_t skill_tutorial_generation = 0;
    bool pet_window_visible = false;
    bool main_window_visible = false;
};

// True only when the stored hand-off is this request's, for the active pet and the
// same account, acknowledged and not yet used, in the same main window
// presentation and lesson, with both windows on screen.
bool same_pet_window_request(const std::optional<PetTutorialHandoff>& stored, const PetTutorialHandoffRequest& request);

// The move step of a lesson's pet placement; the caller holds the window
// (phase Updating). Closes the skill menu and moves the window so the stage stands at
// `stage_point` on `monitors`. The place is lent to the lesson `holder`: it is not
// saved, and the window's place before (the one before the first lesson, when a
// lesson follows another that had not given it back) is what the lesson gives back.
// Snapshot generations the menu switch hands back are added to `snapshots` for the
// caller to release.
base::Status move_pet_for_tutorial_placement(const shell::App& app, const shell::Window& pet,
                                             std::vector<std::uint64_t>& snapshots,
                                             const std::vector<shell::Monitor>& monitors, double stage_x,
                                             double stage_y, double scale, const std::string& holder);

// The lesson `holder` (any lesson when none is named) has ended: the pet goes back to
// the place it had before, unless it was moved since (the user's own move stands).
// Takes the window for the move; a window held by a drag or an update keeps its place.
// Answers whether the pet went back.
base::Result<bool> give_back_lent_pet_place(const shell::App& app, const std::optional<std::string>& holder);

// Ends the caller's geometry update: serves what came in meanwhile, or lets go.
base::Status complete_pet_geometry_update(const shell::App& app);

}  // namespace pet_window
