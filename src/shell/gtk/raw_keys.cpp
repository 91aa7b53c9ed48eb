#include "shell/gtk/raw_keys.hpp"

#include <set>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

#include "shell/gtk/main_thread.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

// Xlib's macro would turn base::Status into base::int below.
#undef Status

namespace shell::gtk {
namespace {

struct Listener {
    platform::SystemEventSink sink;
    int xinput_opcode = 0;
    // Keycodes held down. The server may report one release twice (seen with
    // synthetic input); a release of a key that is not down is no keystroke.
    // Only the main thread, which runs the filter, touches it.
    std::set<int> held;
};

// Only the key's class leaves this function.
platform::SystemEvent classify(KeySym keysym, bool pressed) {
    platform::SystemEvent event;
    event.kind = platform::SystemEventKind::Key;
    if (keysym == XK_Shift_L || keysym == XK_Shift_R) {
        event.key = pressed ? platform::KeyClass::ShiftDown : platform::KeyClass::ShiftUp;
        event.side = keysym == XK_Shift_R ? platform::KeySide::Right : platform::KeySide::Left;
    } else if (IsModifierKey(keysym)) {
        event.key = platform::KeyClass::Modifier;
    } else {
        event.key = platform::KeyClass::Other;
    }
    return event;
}

// GDK has already fetched the event's data when default filters run.
GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* listener = static_cast<Listener*>(data);
    auto* xevent = static_cast<XEvent*>(native);
    if (xevent->type != GenericEvent) return GDK_FILTER_CONTINUE;
    const XGenericEventCookie& cookie = xevent->xcookie;
    if (cookie.extension != listener->xinput_opcode || cookie.data == nullptr) return GDK_FILTER_CONTINUE;
    if (cookie.evtype != XI_RawKeyPress && cookie.evtype != XI_RawKeyRelease) return GDK_FILTER_CONTINUE;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    const bool pressed = cookie.evtype == XI_RawKeyPress;
    if (pressed) {
        listener->held.insert(raw->detail);
    } else if (listener->held.erase(raw->detail) == 0) {
        return GDK_FILTER_CONTINUE;
    }
    const KeySym keysym = XkbKeycodeToKeysym(cookie.display, static_cast<KeyCode>(raw->detail), 0, 0);
    listener->sink(classify(keysym, pressed));
    return GDK_FILTER_CONTINUE;
}

base::Status select_raw_keys(GdkDisplay* display, int& opcode) {
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    int first_event = 0;
    int first_error = 0;
    if (!XQueryExtension(xdisplay, "XInputExtension", &opcode, &first_event, &first_error)) {
        return base::fail("the X server has no XInput extension");
    }
    // GDK has negotiated its own XInput version on this connection already; asking
    // again for an older one may be refused, so a refusal is not read as "no XI2".
    // (The X server keeps the first version a client agreed; seen with GTK 3.24.38 on
    // Xorg and Xvfb 21.1.7. It stays as long as the keys share GDK's connection.)
    int major = 2;
    int minor = 0;
    gdk_x11_display_error_trap_push(display);
    const int version = XIQueryVersion(xdisplay, &major, &minor);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (version == BadRequest || major < 2) return base::fail("the X server does not offer XInput 2");

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask;
    // Master devices only: each key then arrives once, not once more per keyboard.
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    gdk_x11_display_error_trap_push(display);
    XISelectEvents(xdisplay, DefaultRootWindow(xdisplay), &mask, 1);
    XSync(xdisplay, False);
    if (const int error = gdk_x11_display_error_trap_pop(display); error != 0) {
        return base::fail("raw key events were refused by the X server (error " + std::to_string(error) + ")");
    }
    return base::ok();
}

}  // namespace

base::Status start_raw_key_listener(platform::SystemEventSink sink) {
    return run_on_main([&]() -> base::Status {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
            return base::fail("raw keyboard input needs an X11 display");
        }
        int opcode = 0;
        if (auto selected = select_raw_keys(display, opcode); !selected) {
            return base::fail("raw keyboard input unavailable: " + selected.error());
        }
        // Kept for the life of the process, like the filter that uses it.
        gdk_window_add_filter(nullptr, on_x_event, new Listener{std::move(sink), opcode, {}});
        return base::ok();
    });
}

}  // namespace shell::gtk
