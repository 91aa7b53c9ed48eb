#pragma once
// The screensaver: a preview of the pet in the fullscreen overlay, and the end timer
// that both the preview (30 s) and a seen break (90 s) use.
#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace shell {
class App;
class Window;
}

namespace presentations {

inline constexpr std::uint64_t kPreviewEndSeconds = 30;

base::Result<base::Json> preview_screensaver(const shell::App& app);
base::Result<std::string> present_screensaver(const shell::App& app, std::uint64_t generation);
base::Result<std::string> hide_screensaver(const shell::App& app, std::uint64_t generation);

// Ends the overlay of `generation` after `seconds`, unless it already ended or was replaced.
void spawn_fullscreen_end_timer(const shell::App& app, std::uint64_t generation, std::uint64_t seconds);
// Ends the current overlay by its mode (hide_wellness or hide_screensaver); with
// `use_given` false the record's current generation is used.
base::Result<std::string> end_fullscreen_overlay(const shell::App& app, bool use_given, std::uint64_t generation);

// Moves and sizes the overlay window to the work area of main's monitor, else the
// primary monitor, else the monitor the overlay window stands on.
base::Status place_screensaver_window(const shell::App& app, const shell::Window& overlay_window);

}  // namespace presentations
