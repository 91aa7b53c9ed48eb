#include "shell/gtk/active_window.hpp"

// After our own headers: Xlib defines Status and friends as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace shell::gtk {

namespace {

Display* x11_display(GdkDisplay* display) {
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gdk_x11_display_get_xdisplay(display);
}

// The window manager's _NET_ACTIVE_WINDOW on the root window: None while no window is
// active, nothing when no window manager keeps it. The caller traps errors.
std::optional<::Window> read_active_window(Display* x) {
    const Atom active_atom = XInternAtom(x, "_NET_ACTIVE_WINDOW", True);
    if (active_atom == None) return std::nullopt;
    std::optional<::Window> active;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, DefaultRootWindow(x), active_atom, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &remaining, &data) == Success &&
        data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
        // Xlib hands 32-bit items back as longs.
        active = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return active;
}

// The window with the focus, None for none; the caller traps errors.
::Window focused_window(Display* x) {
    if (auto active = read_active_window(x)) return *active;
    ::Window focused = None;
    int revert = 0;
    XGetInputFocus(x, &focused, &revert);
    if (focused == PointerRoot || focused == DefaultRootWindow(x)) return None;
    return focused;
}

}  // namespace

std::optional<std::uint64_t> x11_focused_window() {
    GdkDisplay* display = gdk_display_get_default();
    Display* x = x11_display(display);
    if (x == nullptr) return std::nullopt;
    gdk_x11_display_error_trap_push(display);
    const ::Window focused = focused_window(x);
    if (gdk_x11_display_error_trap_pop(display) != 0 || focused == None) return std::nullopt;
    return static_cast<std::uint64_t>(focused);
}

void x11_give_focus_back(std::uint64_t window, GdkWindow* holder, std::uint32_t time) {
    GdkDisplay* display = gdk_display_get_default();
    Display* x = x11_display(display);
    if (x == nullptr || holder == nullptr || !GDK_IS_X11_WINDOW(holder)) return;
    const auto target = static_cast<::Window>(window);
    // The window belongs to another program and may be gone by now.
    gdk_x11_display_error_trap_push(display);
    const ::Window focused = focused_window(x);
    XWindowAttributes attributes;
    if ((focused == None || focused == gdk_x11_window_get_xid(holder)) &&
        XGetWindowAttributes(x, target, &attributes) != 0 && attributes.map_state == IsViewable) {
        if (read_active_window(x)) {
            XEvent message{};
            message.xclient.type = ClientMessage;
            message.xclient.window = target;
            message.xclient.message_type = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
            message.xclient.format = 32;
            message.xclient.data.l[0] = 2;  // asked for by a pager: the user's own choice
            message.xclient.data.l[1] = static_cast<long>(time);
            XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
        } else {
            XSetInputFocus(x, target, RevertToParent, time);
        }
        XFlush(x);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
}

std::optional<PhysicalRect> x11_active_window_frame() {
    GdkDisplay* display = gdk_display_get_default();
    Display* x = x11_display(display);
    if (x == nullptr) return std::nullopt;
    const ::Window root = DefaultRootWindow(x);
    // The active window belongs to another program and may close at any moment: its
    // errors are trapped rather than left to the default handler, which would exit.
    gdk_x11_display_error_trap_push(display);
    const ::Window active = read_active_window(x).value_or(None);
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
