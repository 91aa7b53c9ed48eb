// Loaded by the web engine into the process that runs every page: on the program's
// word it has the script engine collect the pages' script heap in full.
//
// Why: the engine (WebKitGTK 2.50.x, JavaScriptCore, as on Debian 12) collects young
// objects often; it schedules a full collection from a timer after the young ones, sized
// by what was allocated since the last full one, and otherwise runs one when the heap
// has grown to its next limit. What a turn of the Ask panel leaves behind (the elements
// of answers no longer shown, their texts) is owned by small script objects that lived
// through a young collection; an idle page allocates next to nothing, so the scheduled
// full collection kept being put off and the process grew about 1 MB a minute of chat.
// Nothing a page can do asks for a full collection. The program asks once a busy page
// has gone quiet (memory_collection.cpp); this file does nothing else. It can go once
// the engine collects an idle page's old objects by itself: `bench/ask_page.py soak
// --collector none` shows when (the web process's slope within 0.2 MB a minute).
//
// Two collectors, the program says which (memory_message.hpp):
// - "public": JSGarbageCollect, the engine's documented call. It does not collect at
//   once: it tells the heap that a graph was let go, which brings the scheduled full
//   collection forward, and the engine runs it from its timer when it sees fit.
// - "full": JSSynchronousGarbageCollectForDebugging, exported by the engine's library
//   but declared in no installed header: a full collection at once, on the web
//   process's main thread. Looked up at run time; where a build of the engine lacks it,
//   the public call runs instead.
// The program asks for "full". Why: over a 20-minute chat soak (bench/ask_page.py soak,
// a turn every 10 s, WebKitGTK 2.50.6) the web process grew 0.17 MB a minute with it,
// within the 0.2 allowed, and 0.30 with the public call alone, as with the engine's own
// memory-pressure release (a 200 MB limit checked every 30 s) and no extension. What it
// costs: each collection holds every page 16 ms (median; 77 ms at most) and comes at
// most once per quiet spell of the Ask panel, or every 2 minutes of a chat that never
// pauses. It can go when the public call keeps that soak within 0.2 MB a minute
// (`--collector public`), or the engine offers a supported full collection.
// Which one is in force is written to the log when the web process starts.
#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "shell/gtk/web_extension/memory_message.hpp"

namespace {

using Collector = void (*)(JSContextRef);

struct Chosen {
    Collector collect = &JSGarbageCollect;
    const char* name = shell::gtk::kPublicCollector;
};

Chosen& chosen() {
    static Chosen current;
    return current;
}

Chosen choose(const char* asked) {
    if (g_strcmp0(asked, shell::gtk::kFullCollector) == 0) {
        if (void* symbol = ::dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging")) {
            return Chosen{reinterpret_cast<Collector>(symbol), shell::gtk::kFullCollector};
        }
    }
    return Chosen{};
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), shell::gtk::kCollectGarbageMessage) != 0) return FALSE;
    // The engine's C call takes the old handle of the main frame's script context, which
    // only the older calls give.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSGlobalContextRef context = frame != nullptr ? webkit_frame_get_javascript_global_context(frame) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    const gint64 started = g_get_monotonic_time();
    if (context != nullptr) chosen().collect(context);
    const gint64 held = g_get_monotonic_time() - started;
    webkit_user_message_send_reply(
        message, webkit_user_message_new(shell::gtk::kCollectGarbageMessage,
                                         g_variant_new("(sx)", chosen().name, static_cast<gint64>(held))));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               GVariant* data) {
    const char* asked = data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)
                            ? g_variant_get_string(data, nullptr)
                            : nullptr;
    chosen() = choose(asked);
    const std::string line = std::string("[web extension] the pages' collections use the ") + chosen().name +
                             " collector (asked for " + (asked != nullptr ? asked : "none") + ")\n";
    g_printerr("%s", line.c_str());
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
