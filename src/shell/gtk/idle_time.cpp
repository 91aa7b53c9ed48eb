/*
 * Reads the user's idle time in milliseconds from the X server. Each reading runs on the GTK main
 * thread, since it uses GDK's own X connection, and a caller on another thread waits for it; once
 * the main loop has ended the answer is empty.
 */
#include "shell/gtk/idle_time.hpp"

#include "shell/gtk/main_thread.hpp"

// After our own headers: Xlib defines Status and friends as macros.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace shell::gtk {
namespace {

class X11IdleClock final : public platform::IdleClock {
public:
    std::optional<std::uint64_t> idle_ms() override {
        return run_on_main([]() -> std::optional<std::uint64_t> {
            GdkDisplay* display = gdk_display_get_default();
            // Under Wayland the default display is no X11 display and has no Xlib connection to
            // ask.
            if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
            Display* x = gdk_x11_display_get_xdisplay(display);
            int event_base = 0;
            int error_base = 0;
            if (!XScreenSaverQueryExtension(x, &event_base, &error_base)) return std::nullopt;
            XScreenSaverInfo* info = XScreenSaverAllocInfo();
            if (info == nullptr) return std::nullopt;
            // Stays empty if the query fails, so a failure is not taken for zero idle time.
            std::optional<std::uint64_t> idle;
            if (XScreenSaverQueryInfo(x, DefaultRootWindow(x), info) != 0) idle = info->idle;
            XFree(info);
            return idle;
        });
    }
};

}  // namespace

std::shared_ptr<platform::IdleClock> x11_idle_clock() { return std::make_shared<X11IdleClock>(); }

}  // namespace shell::gtk
