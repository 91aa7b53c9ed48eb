#pragma once
// What the fullscreen overlay shows: a wellness break or the screensaver.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "base/json.hpp"

namespace presentations {

struct FullscreenOverlayState {
    std::string description = "Take three deep breaths.";
    std::optional<std::string> event_id;
    bool is_showing = false;
    std::uint64_t duration_seconds = 30;
    std::uint64_t ends_at_ms = 0;
    std::string mode = "scheduled";
    std::string pet_id;
    std::string title = "A little pause?";
    std::uint64_t generation = 0;
    std::vector<std::string> video_paths;
    bool screensaver_presentation_started = false;
    bool screensaver_presented = false;
    bool screensaver_pet_retired = false;
    bool wellness_presentation_released = false;
    bool wellness_presentation_started = false;
    bool wellness_presented = false;
};

// The overlay as the application keeps it (managed state).
struct FullscreenOverlay {
    base::Guarded<FullscreenOverlayState> state;
};

}  // namespace presentations
