#pragma once
// What the overlay commands share: the parts of the app they lock, the tray refresh,
// the wall clock and the window steps of the overlay window.
#include <cstdint>
#include <memory>

#include "base/result.hpp"
#include "shell/geometry.hpp"

namespace core {
struct AppState;
}
namespace shell {
class App;
class Window;
}  // namespace shell

namespace presentations {

struct FullscreenOverlay;

struct OverlayParts {
    std::shared_ptr<core::AppState> state;
    std::shared_ptr<FullscreenOverlay> overlay;
};

base::Result<OverlayParts> overlay_parts(const shell::App& app);
// Redraws the tray from the current state.
void refresh_tray(const shell::App& app);
// Milliseconds since 1970 on the runtime's clock.
std::uint64_t unix_now_ms(const shell::App& app);
// Moves, then sizes the window to the monitor's full bounds or its work area.
base::Status fit_window_to_rect(const shell::Window& window, const shell::Monitor& monitor, bool full_bounds);
// The overlay's look, asserted again before each presentation: no frame, above
// everything, no shadow, on every workspace, not in fullscreen mode, transparent.
base::Status prepare_overlay_window(const shell::Window& window);
// Shows the window without taking the focus, then raises it above the others.
base::Status show_overlay_without_focus(const shell::Window& window);

}  // namespace presentations
