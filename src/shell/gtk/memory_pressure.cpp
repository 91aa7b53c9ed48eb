/*
 * Hands the monitor's warnings to a heap copy of the handler, which belongs to the signal
 * connection: drop_handler deletes it when the connection goes.
 */
#include "shell/gtk/memory_pressure.hpp"

namespace shell::gtk {

namespace {

void on_warning(GMemoryMonitor*, GMemoryMonitorWarningLevel level, gpointer data) {
    (*static_cast<LowMemoryHandler*>(data))(level);
}

void drop_handler(gpointer data, GClosure*) { delete static_cast<LowMemoryHandler*>(data); }

}  // namespace

void on_low_memory(GMemoryMonitor* monitor, LowMemoryHandler on_low) {
    // Calling an empty std::function would throw inside the signal callback.
    if (monitor == nullptr || !on_low) return;
    g_signal_connect_data(monitor, "low-memory-warning", G_CALLBACK(on_warning),
                          new LowMemoryHandler(std::move(on_low)), drop_handler, GConnectFlags{});
}

}  // namespace shell::gtk
