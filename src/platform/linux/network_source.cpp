// Network changes from GNetworkMonitor.
#include <gio/gio.h>

#include <string>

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

gpointer run_listener(gpointer data) {
    // The monitor signals in the context that was the thread's default when it was made;
    // when something else made it first, the signal comes from that context instead,
    // which the sink is ready for.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    g_signal_connect(monitor, "network-changed", G_CALLBACK(on_network_changed), data);
    // Nothing ends this loop: the subscription lives as long as the process.
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);
    return nullptr;
}

}  // namespace

base::Status start_network_listener(SystemEventSink sink) {
    auto* listener = new Listener{std::move(sink)};
    GError* error = nullptr;
    GThread* thread = g_thread_try_new("network-changes", run_listener, listener, &error);
    if (thread == nullptr) {
        delete listener;
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return base::fail(text);
    }
    g_thread_unref(thread);
    return base::ok();
}

}  // namespace platform
