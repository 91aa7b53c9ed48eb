#include "shell/gtk/memory_collection.hpp"

#include <filesystem>
#include <system_error>

#include "base/log.hpp"
#include "platform/folders.hpp"
#include "shell/gtk/web_extension/memory_message.hpp"

namespace shell::gtk {

struct MemoryCollection {
    // The view whose page asked, held weakly: its window may close meanwhile.
    GWeakRef view;
    guint due = 0;
    unsigned delay_seconds = kCollectAfterActivitySeconds;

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

// The extension's folder: beside the program in a build tree, in the library folder of
// an installed prefix. Only the program's own folders are looked at.
fs::path extension_folder() {
    const auto program_folder = platform::resource_dir();
    if (!program_folder) return {};
    std::error_code error;
    for (const char* relative : {kBuildExtensionFolder, kInstalledExtensionFolder}) {
        const fs::path folder = (*program_folder / relative).lexically_normal();
        if (fs::is_directory(folder, error)) return folder;
    }
    return {};
}

gboolean on_due(gpointer data) {
    auto* collection = static_cast<MemoryCollection*>(data);
    collection->due = 0;
    if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&collection->view))) {
        // No answer is awaited: a page gone meanwhile simply gets nothing.
        webkit_web_view_send_message_to_page(view, webkit_user_message_new(kCollectGarbageMessage, nullptr), nullptr,
                                             nullptr, nullptr);
        g_object_unref(view);
    }
    g_weak_ref_set(&collection->view, nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace

std::shared_ptr<MemoryCollection> set_up_memory_collection(WebKitWebContext* context) {
    const fs::path folder = extension_folder();
    if (folder.empty()) {
        base::log_line("shell", "no web extension beside the program; the pages' memory is left to the engine");
        return nullptr;
    }
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    auto collection = std::make_shared<MemoryCollection>();
#ifdef PEMBLY_E2E_HOOKS
    // End-to-end tests wait a second, not half a minute.
    if (g_getenv("PEMBLY_E2E_COLLECT_SOON") != nullptr) collection->delay_seconds = 1;
#endif
    return collection;
}

void collect_after_activity(const std::shared_ptr<MemoryCollection>& collection, WebKitWebView* view) {
    if (!collection || collection->due != 0) return;
    g_weak_ref_set(&collection->view, view);
    // Whole seconds let the loop wake for it together with its other timers.
    collection->due = g_timeout_add_seconds(collection->delay_seconds, on_due, collection.get());
}

}  // namespace shell::gtk
