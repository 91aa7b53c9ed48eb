#pragma once
// The part of a window the X server shows: its bounding shape. Without a compositing
// manager nothing blends a window's alpha with what lies below: the server draws a
// 32-bit window's premultiplied pixels as they are, so its clear pixels show black and
// its half-clear edge dark. Cut to the outline its page shows, the window lets the
// desktop through everywhere else; the page keeps that outline on pixels it draws whole
// (see insideRegions in web/src/pet/hitShape.ts). Seen on Debian 12 with Xvfb and Xorg
// 21.1, openbox 3.6.1 alone, GTK 3.24.38 and WebKitGTK 2.50.x; it is how X11 without a
// compositor works, so the shape stays for as long as such desktops are supported, and
// goes with X11 itself (a Wayland compositor always blends).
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
