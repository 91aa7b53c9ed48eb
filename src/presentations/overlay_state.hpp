#pragma once
// What the fullscreen overlay shows: a wellness break or the screensaver. One record
// per process; every change is announced to the pages as "screensaver://state".
//
// Generations and the fence: each opening raises `generation` (held at the top, never
// wrapping), and every change that can race another command's window work bumps
// `fence`. A command notes the fence after its own bump (its ticket), lets go of the
// record while it works on windows, and writes only if generation and ticket still
// hold; otherwise it answers "fenced".
//
// Locks: the app state's desktop overlay writer before `state`; `state` is never held
// across a window operation, an emission, a tray refresh or a timer start.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "base/json.hpp"

namespace shell {
class App;
}

namespace presentations {

inline constexpr const char* kModeWellness = "wellness";
inline constexpr const char* kModePreview = "preview";
inline constexpr const char* kDefaultWellnessTitle = "A little pause?";
inline constexpr const char* kDefaultWellnessDescription = "Take three deep breaths.";
inline constexpr std::uint64_t kPresentationSeconds = 30;
inline constexpr std::uint64_t kPresentationMs = 30'000;

struct FullscreenOverlayState {
    std::string description = kDefaultWellnessDescription;
    std::optional<std::string> event_id;
    bool is_showing = false;
    std::uint64_t duration_seconds = kPresentationSeconds;
    std::uint64_t ends_at_ms = 0;
    std::string mode = "scheduled";
    std::string pet_id;
    std::string title = kDefaultWellnessTitle;
    std::uint64_t generation = 0;
    std::vector<std::string> video_paths;
    bool screensaver_presentation_started = false;
    bool screensaver_presented = false;
    bool screensaver_pet_retired = false;
    bool wellness_presentation_released = false;
    bool wellness_presentation_started = false;
    bool wellness_presented = false;
    // Never serialised: orders the commands that let go of the record mid-way.
    std::uint64_t fence = 0;

    bool is_wellness() const { return mode == kModeWellness; }
    // The break of generation g shows.
    bool wellness_showing(std::uint64_t g) const { return generation == g && is_showing && is_wellness(); }
    // A screensaver preview holds the overlay.
    bool preview_showing() const { return is_showing && !is_wellness(); }
};

// The overlay as the application keeps it (managed state).
struct FullscreenOverlay {
    base::Guarded<FullscreenOverlayState> state;
};

// The sixteen keys in their fixed order; the fence stays out.
base::Json overlay_state_json(const FullscreenOverlayState& state);

// +1, held at the largest value.
std::uint64_t next_generation(std::uint64_t generation);
// +1, where the value after the largest is 1, never 0. Answers the ticket.
std::uint64_t bump_fence(FullscreenOverlayState& state);
// now + 30000 ms, held at the largest value.
std::uint64_t presentation_end_ms(std::uint64_t now_ms);
// A new presentation of `mode` takes the record at `now_ms`: it shows for the
// presentation's length, with the clip of the one before and every mark of it
// cleared, and the generation and the fence move on. Answers the new generation.
std::uint64_t begin_presentation(FullscreenOverlayState& state, std::string_view mode, std::uint64_t now_ms);

// The generation is the given one and the overlay no longer shows.
bool wellness_generation_closed(const FullscreenOverlayState& state, std::uint64_t generation);
// Takes back the retirement mark of the break of `generation`.
void clear_wellness_pet_retired(FullscreenOverlayState& state, std::uint64_t generation);

// Announces the record to every window; a poisoned record announces the initial one.
inline constexpr const char* kScreensaverStateEvent = "screensaver://state";
void emit_screensaver_state(const shell::App& app);
// The command: a copy of the record, or "screensaver lock poisoned".
base::Result<base::Json> get_screensaver_state(const shell::App& app);

}  // namespace presentations
