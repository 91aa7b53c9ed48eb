/*
 * Turns GDK's monitor signal into DisplayChange events for a caller's sink, which travels in a
 * heap-allocated holder owned by the signal connection.
 */
#include "shell/gtk/display_changes.hpp"

#include <gtk/gtk.h>

#include "shell/gtk/main_thread.hpp"

namespace shell::gtk {
namespace {

struct Listener {
    platform::SystemEventSink sink;
};

void on_monitors_changed(GdkScreen*, gpointer data) {
    platform::SystemEvent event;
    event.kind = platform::SystemEventKind::DisplayChange;
    static_cast<Listener*>(data)->sink(event);
}

// GLib calls this when the connection's closure is finalized, so the holder lasts as long as the
// handler can run and is freed exactly once.
void drop_listener(gpointer data, GClosure*) { delete static_cast<Listener*>(data); }

}  // namespace

base::Status start_display_change_listener(platform::SystemEventSink sink) {
    return run_on_main([&]() -> base::Status {
        GdkScreen* screen = gdk_screen_get_default();
        if (screen == nullptr) return base::fail("display changes need a screen");
        g_signal_connect_data(screen, "monitors-changed", G_CALLBACK(on_monitors_changed),
                              new Listener{std::move(sink)}, drop_listener, G_CONNECT_DEFAULT);
        return base::ok();
    });
}

}  // namespace shell::gtk
