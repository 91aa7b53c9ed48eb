// Network changes from GNetworkMonitor.
#include <gio/gio.h>

#include <string>

#include "platform/linux/glib_listener_thread.hpp"
#include "platform/system_event_source.hpp"

namespace platform {
namespace {

// Lives as long as the process: the signal handler holds it and is never removed.
struct Listener {
    SystemEventSink sink;
};

void on_network_changed(GNetworkMonitor*, gboolean, gpointer data) {
    SystemEvent event;
    event.kind = SystemEventKind::NetworkChange;
    static_cast<Listener*>(data)->sink(event);
}

}  // namespace

base::Status start_network_listener(SystemEventSink sink) {
    auto* listener = new Listener{std::move(sink)};
    return start_glib_listener_thread("network-changes", [listener] {
        // The monitor signals in the context that was the thread's default when it was
        // made; when something else made it first, the signal comes from that context
        // instead, which the sink is ready for.
        GNetworkMonitor* monitor = g_network_monitor_get_default();
        g_signal_connect(monitor, "network-changed", G_CALLBACK(on_network_changed), listener);
        return true;
    });
}

}  // namespace platform
