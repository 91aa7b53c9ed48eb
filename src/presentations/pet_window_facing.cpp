#include "presentations/pet_window_facing.hpp"

namespace presentations {

base::Result<bool> skill_tutorial_presentation_state(const shell::App& app, std::string_view correlation_id) {
    (void)app;
    (void)correlation_id;
    return false;
}

}  // namespace presentations
