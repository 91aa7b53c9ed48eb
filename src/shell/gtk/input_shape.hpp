#pragma once
// What the X server itself says about a window: its input shape, and the server's time.
#include <gdk/gdk.h>

#include <optional>
#include <vector>

#include "shell/geometry.hpp"

namespace shell::gtk {

// Nothing when the window is not an X11 window.
std::optional<std::vector<PhysicalRect>> read_input_shape(GdkWindow* window);

// The server's time of now, for requests that a window manager weighs against the
// user's last input; GDK_CURRENT_TIME when the window is not an X11 window.
guint32 server_time_now(GdkWindow* window);

}  // namespace shell::gtk
