#include "shell/gtk/memory_collection.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "platform/folders.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/gtk/collection_timing.hpp"
#include "shell/gtk/extension_folder.hpp"
#include "shell/gtk/web_extension/memory_message.hpp"

namespace shell::gtk {

struct MemoryCollection {
    // The view whose page asked last, held weakly: its window may close meanwhile.
    GWeakRef view;
    guint due = 0;
    bool stopped = false;
    CollectionTiming timing{0, 0, std::int64_t{kQuietSecondsBeforeCollecting} * G_USEC_PER_SEC,
                            std::int64_t{kBusiestSecondsBeforeCollecting} * G_USEC_PER_SEC};

    MemoryCollection() { g_weak_ref_init(&view, nullptr); }
    ~MemoryCollection() {
        if (due != 0) g_source_remove(due);
        g_weak_ref_clear(&view);
    }
    MemoryCollection(const MemoryCollection&) = delete;
    MemoryCollection& operator=(const MemoryCollection&) = delete;
};

namespace {

namespace fs = std::filesystem;

// The installed prefix's folder first: an installed program must not take a folder that
// merely lies beside wherever its file was copied.
std::vector<fs::path> extension_folder_candidates() {
#ifdef PEMBLY_E2E_HOOKS
    // End-to-end tests hand the program a folder of their making; it is vetted all the same.
    if (const char* folder = g_getenv("PEMBLY_E2E_WEB_EXTENSIONS")) return {fs::path(folder)};
#endif
    const auto program_folder = platform::resource_dir();
    if (!program_folder) return {};
    return {(*program_folder / kInstalledExtensionFolder).lexically_normal(),
            (*program_folder / kBuildExtensionFolder).lexically_normal()};
}

// The full collector: the public call alone let the Ask panel's memory grow (see
// memory_extension.cpp for the figures and when that can change).
const char* collector_to_ask_for() {
#ifdef PEMBLY_E2E_HOOKS
    // Benchmarks compare the collectors on the same build.
    if (const char* asked = g_getenv("PEMBLY_E2E_COLLECTOR")) return asked;
#endif
    return kFullCollector;
}

void on_collected(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (reply == nullptr) {
        // A page gone meanwhile, or a web process without the extension: nothing to free.
        g_clear_error(&error);
        return;
    }
    GVariant* said = webkit_user_message_get_parameters(reply);
    if (tracing_bridge() && said != nullptr && g_variant_is_of_type(said, G_VARIANT_TYPE("(sx)"))) {
        const char* collector = nullptr;
        gint64 held_us = 0;
        g_variant_get(said, "(&sx)", &collector, &held_us);
        base::log_line("shell", std::string("the pages' collection (") + collector + ") held them " +
                                    std::to_string(held_us / 1000) + "." + std::to_string(held_us % 1000 / 100) +
                                    " ms");
    }
    g_object_unref(reply);
}

void send_collection(MemoryCollection& collection, WebKitWebView* view) {
    if (view == nullptr || collection.stopped) return;
    webkit_web_view_send_message_to_page(view, webkit_user_message_new(kCollectGarbageMessage, nullptr), nullptr,
                                         on_collected, nullptr);
}

gboolean on_due(gpointer data) {
    auto* collection = static_cast<MemoryCollection*>(data);
    const std::int64_t wait_us = microseconds_until_due(collection->timing, g_get_monotonic_time());
    // A whole-second timer may fire a little early; within half a second counts as due.
    if (wait_us > G_USEC_PER_SEC / 2) {
        const auto seconds = static_cast<guint>((wait_us + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC);
        collection->due = g_timeout_add_seconds(seconds, on_due, collection);
        return G_SOURCE_REMOVE;
    }
    collection->due = 0;
    if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&collection->view))) {
        send_collection(*collection, view);
        g_object_unref(view);
    }
    g_weak_ref_set(&collection->view, nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace

std::shared_ptr<MemoryCollection> set_up_memory_collection(WebKitWebContext* context) {
#ifdef PEMBLY_E2E_HOOKS
    // Benchmarks measure the pages with the engine's own collections alone.
    if (g_strcmp0(g_getenv("PEMBLY_E2E_COLLECTOR"), "none") == 0) {
        base::log_line("shell", "the web extension is left out for this run");
        return nullptr;
    }
#endif
    const auto folder = find_extension_folder(extension_folder_candidates(), kExtensionModuleName);
    if (!folder) {
        base::log_line("shell", "the web extension is not loaded, as " + folder.error() +
                                    "; the pages' memory is left to the engine");
        return nullptr;
    }
    if (folder->empty()) {
        base::log_line("shell", "no web extension beside the program; the pages' memory is left to the engine");
        return nullptr;
    }
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                   g_variant_new_string(collector_to_ask_for()));
    auto collection = std::make_shared<MemoryCollection>();
#ifdef PEMBLY_E2E_HOOKS
    // End-to-end tests wait a second or a few, not minutes.
    if (g_getenv("PEMBLY_E2E_COLLECT_SOON") != nullptr) {
        collection->timing.quiet_us = G_USEC_PER_SEC;
        collection->timing.busiest_us = 4 * G_USEC_PER_SEC;
    }
#endif
    return collection;
}

void stop_memory_collection(const std::shared_ptr<MemoryCollection>& collection, WebKitWebContext* context) {
    if (!collection || collection->stopped) return;
    collection->stopped = true;
    // The engine reads the folder each time it starts a web process; an empty name lists nothing.
    webkit_web_context_set_web_extensions_directory(context, "");
    if (collection->due != 0) g_source_remove(collection->due);
    collection->due = 0;
    g_weak_ref_set(&collection->view, nullptr);
    base::log_line("shell", "the pages start without the web extension from now on");
}

void collect_after_activity(const std::shared_ptr<MemoryCollection>& collection, WebKitWebView* view) {
    if (!collection || collection->stopped) return;
    const std::int64_t now = g_get_monotonic_time();
    collection->timing.last_activity = now;
    g_weak_ref_set(&collection->view, view);
    if (collection->due != 0) return;
    collection->timing.burst_started = now;
    // Whole seconds let the loop wake for it together with its other timers; the timer is
    // not moved at each message, it looks again when it fires.
    const auto seconds =
        static_cast<guint>((microseconds_until_due(collection->timing, now) + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC);
    collection->due = g_timeout_add_seconds(seconds, on_due, collection.get());
}

void collect_now(const std::shared_ptr<MemoryCollection>& collection, WebKitWebView* view) {
    if (!collection || collection->stopped) return;
    if (collection->due != 0) g_source_remove(collection->due);
    collection->due = 0;
    g_weak_ref_set(&collection->view, nullptr);
    send_collection(*collection, view);
}

}  // namespace shell::gtk
