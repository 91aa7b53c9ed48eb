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
inline void tune_drawing_threads() { g_setenv("LP_NUM_THREADS", "1", FALSE); }

// A web context with the memory walk above and no resource or page cache: our pages
// come from the program itself and never navigate away, so those caches would only
// hold a second copy of what the pages hold.
inline WebKitWebContext* new_tuned_web_context() {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckIntervalS);
    webkit_website_data_manager_set_memory_pressure_settings(memory);
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

}  // namespace shell::gtk::engine
