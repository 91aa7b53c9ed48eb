/*
 * Answers questions about the mouse from the X server and GTK's settings, asked afresh at each
 * call. The queries go through run_on_main, as GDK and GTK belong to the main thread. Without an
 * X11 display no button counts as down or swapped; without settings the interval is 0.
 */
#include "shell/gtk/pointer.hpp"

// Our headers before Xlib's, whose macros (Status, Window) would rename our types.
#include "shell/gtk/main_thread.hpp"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace shell::gtk {
namespace {

Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gdk_x11_display_get_xdisplay(display);
}

class X11PointerDevice final : public platform::PointerDevice {
public:
    // The mask reports logical buttons; the mapping turns them back into the physical ones.
    platform::PointerButtons pressed() override {
        return run_on_main([]() {
            platform::PointerButtons down;
            Display* x = x_display();
            if (x == nullptr) return down;
            ::Window root = 0;
            ::Window child = 0;
            int root_x = 0;
            int root_y = 0;
            int win_x = 0;
            int win_y = 0;
            unsigned int mask = 0;
            // False when the pointer is on another screen than this root window; no button is then
            // reported down.
            if (!XQueryPointer(x, DefaultRootWindow(x), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
                return down;
            }
            // Entry i holds the logical number of physical button i + 1. The return value counts
            // the device's buttons and may exceed the array's 8, but only the first three entries
            // are read.
            unsigned char map[8] = {};
            const int buttons = XGetPointerMapping(x, map, sizeof map);
            auto logical_down = [mask](unsigned char logical) {
                switch (logical) {
                    case 1: return (mask & Button1Mask) != 0;
                    case 2: return (mask & Button2Mask) != 0;
                    case 3: return (mask & Button3Mask) != 0;
                    default: return false;
                }
            };
            // With the mapping 3, 2, 1, pressing the leftmost button sets Button3Mask; map[0] is
            // 3, so left is reported. A button mapped to 0 is disabled and never reads as down.
            auto physical = [&](int index) { return index < buttons ? logical_down(map[index]) : false; };
            down.left = physical(0);
            down.middle = physical(1);
            down.right = physical(2);
            return down;
        });
    }
    bool buttons_swapped() override {
        return run_on_main([]() {
            Display* x = x_display();
            if (x == nullptr) return false;
            unsigned char map[8] = {};
            const int buttons = XGetPointerMapping(x, map, sizeof map);
            // The mapping 3, 2, 1 counts as swapped, 1, 2, 3 does not.
            return buttons >= 3 && map[0] == 3;
        });
    }
    std::uint32_t double_click_interval_ms() override {
        return run_on_main([]() -> std::uint32_t {
            GtkSettings* settings = gtk_settings_get_default();
            if (settings == nullptr) return 0;
            gint interval = 0;
            g_object_get(settings, "gtk-double-click-time", &interval, nullptr);
            return interval > 0 ? static_cast<std::uint32_t>(interval) : 0;
        });
    }
};

}  // namespace

std::shared_ptr<platform::PointerDevice> x11_pointer_device() { return std::make_shared<X11PointerDevice>(); }

}  // namespace shell::gtk
