#include "pet_window/tutorial_helpers.hpp"

namespace pet_window {

bool same_pet_window_request(const std::optional<PetTutorialHandoff>& stored, const PetTutorialHandoffRequest& request) {
    if (!stored || stored->correlation_id != request.correlation_id) return false;
    if (request.pet_id != request.active_pet_id) return false;
    if (!request.pet_window_visible || !request.main_window_visible) return false;
    if (!stored->acknowledged || stored->consumed) return false;
    if (!stored->pet_id || *stored->pet_id != request.pet_id) return false;
    if (stored->account_uid != request.account_uid) return false;
    return stored->main_window_presentation_id == request.main_window_presentation_id &&
           stored->skill_tutorial_generation == request.skill_tutorial_generation;
}

}  // namespace pet_window
