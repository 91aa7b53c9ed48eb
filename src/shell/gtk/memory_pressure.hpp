#pragma once
// The system's word that memory runs short, for the program to give some back.
//
// The web engine polls the system's memory itself, every 5 s on a thread of the program's
// process, and its web and network processes poll their own size; that poll was most of
// what an idle program woke for. The program turns the engine's poll off
// (engine_tuning.hpp) and listens instead to GLib's memory monitor, which says nothing
// until the system's low-memory monitor (or the desktop portal) reports pressure. On a
// system with neither (GLib 2.74 on Debian 12 has no other source) nothing is heard,
// as the engine, its poll off, hears nothing either. The engine offers no public call
// to pass pressure on to its processes, and the program already keeps no page cache
// (engine_tuning.hpp), so a full collection of the pages' script heap is what is asked.
#include <gio/gio.h>

#include <functional>

namespace shell::gtk {

using LowMemoryHandler = std::function<void(GMemoryMonitorWarningLevel level)>;

// Calls `on_low` on the main thread at each warning of `monitor`, for as long as the
// monitor lives.
void on_low_memory(GMemoryMonitor* monitor, LowMemoryHandler on_low);

}  // namespace shell::gtk
