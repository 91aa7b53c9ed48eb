// The web engine tuned as the program tunes it (src/shell/gtk/backend.cpp), for the bare
// windows the program is measured against: the engine's walk of its processes' memory
// maps every five minutes instead of every 30 s, no resource or page cache, and one
// software drawing thread. Call tune_drawing_threads() before gtk_init.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace bench {

// The program's idle pages need the engine's memory walk only every five minutes.
inline constexpr double kMemoryCheckIntervalS = 300;

inline void tune_drawing_threads() { g_setenv("LP_NUM_THREADS", "1", FALSE); }

inline WebKitWebContext* tuned_web_context() {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckIntervalS);
    webkit_website_data_manager_set_memory_pressure_settings(memory);
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

}  // namespace bench
