#pragma once
// The input shape of a window as the X server holds it, in device pixels.
#include <gdk/gdk.h>

#include <optional>
#include <vector>

#include "shell/geometry.hpp"

namespace shell::gtk {

// Nothing when the window is not an X11 window.
std::optional<std::vector<PhysicalRect>> read_input_shape(GdkWindow* window);

}  // namespace shell::gtk
