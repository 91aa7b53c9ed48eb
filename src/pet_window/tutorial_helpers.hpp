#pragma once
// The pet-window steps the skill tutorial takes from its own main-thread work:
// deciding whether a hand-off request is still the one it stored, and, with the
// pet window's state, taking over a timed-away skill's hold, moving the pet for a
// lesson and finishing a geometry update.
#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace pet_window
