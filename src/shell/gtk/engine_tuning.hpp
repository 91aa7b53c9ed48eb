#pragma once
// How the program tunes the web engine. Kept apart so the benchmarks' bare windows,
// which link none of our code, measure against the very same engine settings.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell::gtk::engine {

// The web engine measures its processes' memory by walking their whole memory maps,
// every 30 s by default. Our few small pages sit idle for hours, and that walk was
// most of what the idle program cost; every five minutes is plenty for them.
inline constexpr double kMemoryCheckIntervalS = 300;

// Without a GPU, Mesa's software renderer hands every frame to one thread per core.
// Our windows are small, or play one small clip: handing their frames out cost more
// than drawing them, and woke the pet's web process hundreds of times a second. One
// drawing thread draws the same frames for less. The web processes inherit this; a
// GPU driver ignores it, and a value the user set stands. Call before gtk_init.
// (Measured with Mesa 22.3.6's llvmpipe and WebKitGTK 2.50.6 on Debian 12; measure
// again with bench/pet_cpu.sh before keeping it on a newer Mesa.)
inline void tune_drawing_threads() { g_setenv("LP_NUM_THREADS", "1", FALSE); }

// How a transparent page is drawn, given the engine's own policy. The engine's accelerated
// frames are right where a compositing manager blends the window, but a window cut to a
// shape (the way without one) shows none of them once it has been cut: the pet stood
// black. Unaccelerated drawing shows in a cut window, but it lays each change over what
// was drawn before, so under a compositor a closed menu or a moving shadow would stay on
// the screen; without one the cut hides what is left outside the pet.
inline WebKitHardwareAccelerationPolicy transparent_page_policy(GdkScreen* screen,
                                                                WebKitHardwareAccelerationPolicy accelerated) {
    return screen != nullptr && gdk_screen_is_composited(screen) ? accelerated
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// The engine (WebKitGTK 2.50.x on Debian 12) polls the system's memory every 5 s from a
// thread of the program ("PressureMonitor", reading /proc/meminfo), and its web and
// network processes check their own size: most of what an idle program woke for. With
// this set before the first web context it does neither, and so no longer hears of
// memory pressure by itself; the program listens to GLib's event-driven memory monitor
// instead and has its pages give memory back (memory_pressure.hpp). A value already in
// the environment stands. Can go if the engine learns to wait for pressure events.
inline void quiet_memory_pressure_poll() { g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE); }

// A web context with the memory walk above, the poll above turned off, and no resource
// or page cache: our pages come from the program itself and never navigate away, so
// those caches would only hold a second copy of what the pages hold.
// `memory_limit_mb` (0: the engine's own, from the machine's memory) is for benchmarks
// that weigh the engine's memory-pressure release against the program's collections.
inline WebKitWebContext* new_tuned_web_context(unsigned memory_limit_mb = 0,
                                               double check_interval_s = kMemoryCheckIntervalS) {
    quiet_memory_pressure_poll();
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, check_interval_s);
    if (memory_limit_mb != 0) webkit_memory_pressure_settings_set_memory_limit(memory, memory_limit_mb);
    webkit_website_data_manager_set_memory_pressure_settings(memory);
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

}  // namespace shell::gtk::engine
