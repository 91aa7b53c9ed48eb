#pragma once
// What the windows of the GTK backend share: the web context with our schemes
// and the callbacks into the application.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "shell/assets.hpp"
#include "shell/backend.hpp"
#include "shell/local_files.hpp"

namespace shell::gtk {

struct PageReloads;
struct PageOrder;
struct MemoryCollection;

// Pages live at this origin; nothing else may be loaded into our web views.
inline constexpr const char* kAppOrigin = "pembly://localhost";
inline constexpr const char* kAppScheme = "pembly";
inline constexpr const char* kLocalFileScheme = "asset";

struct Desktop {
    Desktop(const AssetSource& asset_source, LocalFileScope scope, std::string policy, std::string report_policy = {})
        : assets(asset_source),
          local_files(std::move(scope)),
          content_security_policy(std::move(policy)),
          report_content_security_policy(std::move(report_policy)) {}

    const AssetSource& assets;
    LocalFileScope local_files;
    // Sent with every page of ours; the report page gets its own when one is set.
    std::string content_security_policy;
    std::string report_content_security_policy;
    WebKitWebContext* web_context = nullptr;
    // The first page's view: later views share its web process, which starts the
    // program's windows faster and keeps one page process instead of one per window.
    WebKitWebView* first_view = nullptr;
    // Views reloading after their web process died (see crash_reload.hpp).
    std::shared_ptr<PageReloads> page_reloads;
    // Which pages load first at start-up (see page_order.hpp).
    std::shared_ptr<PageOrder> page_order;
    // Full collections of the pages' script heap (see memory_collection.hpp); null
    // without the program's web extension.
    std::shared_ptr<MemoryCollection> memory_collection;
    // The system's low-memory warnings (memory_pressure.hpp); held for the program's life.
    GMemoryMonitor* memory_monitor = nullptr;
    // What the user is told when the pages keep crashing and are let go, in their
    // language at that moment; empty tells nothing. Main thread.
    std::function<std::string()> page_failure_text;

    // Every page call reads them, so they are shared, never copied: a caller keeps the
    // set it was given even if new ones are set meanwhile.
    std::shared_ptr<const BackendCallbacks> callbacks() const {
        std::lock_guard guard(mutex);
        return current;
    }
    void set_callbacks(BackendCallbacks next) {
        auto shared = std::make_shared<const BackendCallbacks>(std::move(next));
        std::lock_guard guard(mutex);
        current = std::move(shared);
    }

private:
    mutable std::mutex mutex;
    std::shared_ptr<const BackendCallbacks> current = std::make_shared<const BackendCallbacks>();
};

// The page URL for a window's "index.html?..." style address.
std::string app_url(const std::string& page);
// True for URLs of our own origin ("pembly://localhost/...").
bool is_app_url(const char* uri);

base::Result<std::shared_ptr<NativeWindow>> create_gtk_window(const std::shared_ptr<Desktop>& desktop,
                                                              const WindowDescription& description);

void register_schemes(const std::shared_ptr<Desktop>& desktop);

// The GTK window behind one of our windows, for a dialog to belong to; null for a
// window of another desktop or one already destroyed. Main thread.
GtkWindow* gtk_window_of(const NativeWindow& window);

#ifdef PEMBLY_E2E_HOOKS
// Test builds only (e2e_scripts.cpp): the view of `window`, a window of this backend,
// with its page asked for as a user showing the window would; `loading` says whether
// it was asked for only now. Null for a window without a view. Main thread.
WebKitWebView* page_view_for_test_script(NativeWindow& window, bool& loading);
#endif

}  // namespace shell::gtk
