#pragma once
// The window that has the input focus on the X11 desktop, whichever program owns
// it, as the window manager announces it (_NET_ACTIVE_WINDOW on the root window).
#include <optional>

#include "shell/geometry.hpp"

namespace shell::gtk {

// Its frame in device pixels of the root window; none when no window is active, the
// window manager does not say, the window is already gone, or the display is not X11.
// Main thread.
std::optional<PhysicalRect> x11_active_window_frame();

}  // namespace shell::gtk
