#include "shell/gtk/active_window.hpp"

// After our own headers: Xlib defines Status and friends as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace shell::gtk {

std::optional<PhysicalRect> x11_active_window_frame() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* x = gdk_x11_display_get_xdisplay(display);
    const Atom active_atom = XInternAtom(x, "_NET_ACTIVE_WINDOW", True);
    if (active_atom == None) return std::nullopt;
    const ::Window root = DefaultRootWindow(x);
    // The active window belongs to another program and may close at any moment: its
    // errors are trapped rather than left to the default handler, which would exit.
    gdk_x11_display_error_trap_push(display);
    ::Window active = None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, root, active_atom, 0, 1, False, XA_WINDOW, &type, &format, &count, &remaining, &data) ==
            Success &&
        data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
        // Xlib hands 32-bit items back as longs.
        active = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    std::optional<PhysicalRect> frame;
    if (active != None && active != root) {
        XWindowAttributes attributes;
        ::Window child = None;
        int x_root = 0;
        int y_root = 0;
        if (XGetWindowAttributes(x, active, &attributes) != 0 &&
            XTranslateCoordinates(x, active, root, 0, 0, &x_root, &y_root, &child) != 0 && attributes.width > 0 &&
            attributes.height > 0) {
            frame = PhysicalRect{{x_root, y_root},
                                 {static_cast<std::uint32_t>(attributes.width), static_cast<std::uint32_t>(attributes.height)}};
        }
    }
    if (gdk_x11_display_error_trap_pop(display) != 0) return std::nullopt;
    return frame;
}

}  // namespace shell::gtk
