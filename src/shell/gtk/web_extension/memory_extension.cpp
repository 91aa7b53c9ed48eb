// Loaded by the web engine into the process that runs every page: on the program's
// word it runs the script engine's full collection.
//
// The engine collects its youngest objects often, but runs a full collection only once
// the script heap has roughly doubled. The pages keep small heaps, while what a turn of
// the Ask panel leaves behind (the elements of answers no longer shown, their texts)
// is owned by small script objects that lived through a young collection: without a
// full collection the process grew about 1 MB a minute of chat, and nothing the pages
// can do asks for one. The program asks for one a while after a page has been busy
// (memory_collection.cpp); this file does nothing else.
#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

#include "shell/gtk/web_extension/memory_message.hpp"

namespace {

using Collector = void (*)(JSContextRef);

// The engine exports a collection that runs at once and in full; where a build of the
// engine lacks it, the public call still makes the next collection a full one sooner.
Collector full_collector() {
    static const Collector found = [] {
        void* symbol = ::dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
        return symbol != nullptr ? reinterpret_cast<Collector>(symbol) : &JSGarbageCollect;
    }();
    return found;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), shell::gtk::kCollectGarbageMessage) != 0) return FALSE;
    // The engine's C call takes the old handle of the main frame's script context, which
    // only the older calls give.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSGlobalContextRef context = frame != nullptr ? webkit_frame_get_javascript_global_context(frame) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context != nullptr) full_collector()(context);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
