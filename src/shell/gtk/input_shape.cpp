/*
 * Asks the X server for a window's input shape and for its current time, and answers a fallback
 * for a window that is null or not an X11 one.
 */
#include "shell/gtk/input_shape.hpp"

// Xlib's macros (None, Status, Bool) stay inside this file.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace shell::gtk {

std::optional<std::vector<PhysicalRect>> read_input_shape(GdkWindow* window) {
    if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
    // Starting at zero makes a null list come out as an empty vector, so a missing answer means
    // only that the window is not an X11 window.
    int count = 0;
    int ordering = 0;
    XRectangle* rects =
        XShapeGetRectangles(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), ShapeInput, &count, &ordering);
    std::vector<PhysicalRect> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(PhysicalRect{{rects[i].x, rects[i].y},
                                   {static_cast<std::uint32_t>(rects[i].width), static_cast<std::uint32_t>(rects[i].height)}});
    }
    if (rects != nullptr) XFree(rects);
    return out;
}

guint32 server_time_now(GdkWindow* window) {
    if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return GDK_CURRENT_TIME;
    return gdk_x11_get_server_time(window);
}

}  // namespace shell::gtk
