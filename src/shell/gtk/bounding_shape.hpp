#pragma once
// The part of a window the X server shows: its bounding shape. Without a compositing
// manager nothing blends a window's alpha with what lies below, and the clear pixels
// of a transparent window show black; cut to the outline its page shows, the window
// lets the desktop through everywhere else.
#include <gdk/gdk.h>

#include <optional>
#include <vector>

#include "shell/geometry.hpp"

namespace shell::gtk {

// Physical pixels to the window's own units (GDK scales them again for the server),
// rounding outwards so no shown or clickable pixel is cut away. The caller owns it.
cairo_region_t* window_units_region(const std::vector<PhysicalRect>& rects, int scale);

// Cuts `window` to `outline` (physical pixels) while its screen is not composited; shows
// it whole under a compositing manager, and while no outline is known.
void apply_bounding_shape(GdkWindow* window, const std::optional<std::vector<PhysicalRect>>& outline, int scale);

}  // namespace shell::gtk
