// The system's low-memory warnings reach the program as events: each warning of the
// monitor calls the program's handler, which asks the pages to give memory back.
#include "shell/gtk/memory_pressure.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A memory monitor the test makes speak, in place of the system's.
GType fake_monitor_type() {
    static const GType type = [] {
        const GType made = g_type_register_static_simple(G_TYPE_OBJECT, "PemblyFakeMemoryMonitor", sizeof(GObjectClass),
                                                         nullptr, sizeof(GObject), nullptr, GTypeFlags{});
        const GInterfaceInfo initable{+[](gpointer iface, gpointer) {
                                          static_cast<GInitableIface*>(iface)->init =
                                              +[](GInitable*, GCancellable*, GError**) -> gboolean { return TRUE; };
                                      },
                                      nullptr, nullptr};
        g_type_add_interface_static(made, G_TYPE_INITABLE, &initable);
        const GInterfaceInfo monitor{+[](gpointer, gpointer) {}, nullptr, nullptr};
        g_type_add_interface_static(made, G_TYPE_MEMORY_MONITOR, &monitor);
        return made;
    }();
    return type;
}

TEST(LowMemory, EachWarningAsksThePagesToGiveMemoryBackAndTheHandlerGoesWithTheMonitor) {
    auto* monitor = static_cast<GMemoryMonitor*>(g_object_new(fake_monitor_type(), nullptr));
    auto heard = std::make_shared<std::vector<GMemoryMonitorWarningLevel>>();
    shell::gtk::on_low_memory(monitor, [heard](GMemoryMonitorWarningLevel level) { heard->push_back(level); });
    g_signal_emit_by_name(monitor, "low-memory-warning", G_MEMORY_MONITOR_WARNING_LEVEL_LOW);
    g_signal_emit_by_name(monitor, "low-memory-warning", G_MEMORY_MONITOR_WARNING_LEVEL_CRITICAL);
    EXPECT_EQ(*heard, (std::vector{G_MEMORY_MONITOR_WARNING_LEVEL_LOW, G_MEMORY_MONITOR_WARNING_LEVEL_CRITICAL}));
    g_object_unref(monitor);
    EXPECT_EQ(heard.use_count(), 1);
}

}  // namespace
