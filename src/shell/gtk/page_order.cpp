#include "shell/gtk/page_order.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/start_trace.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk/desktop.hpp"

namespace shell::gtk {

namespace {

// How long the other pages wait for the first one at most once its document has arrived
// (it comes up well within that on a quiet machine), and from the start should the web
// process never bring it.
constexpr guint kFirstPagePatienceMs = 3000;
constexpr guint kFirstPageCommitPatienceMs = 10000;

struct Waiting {
    GWeakRef* view = nullptr;
    std::string uri;
};

// The policy a view takes when its page loads, plus one (zero: none waits).
constexpr const char* kAccelerationKey = "pembly-acceleration-on-load";

void drop(Waiting& waiting) {
    g_weak_ref_clear(waiting.view);
    delete waiting.view;
    waiting.view = nullptr;
}

}  // namespace

struct PageOrder {
    std::vector<Waiting> waiting;
    bool first_loading = false;
    bool released = false;
    guint patience = 0;
    gulong load_handler = 0;
    GWeakRef first;

    PageOrder() { g_weak_ref_init(&first, nullptr); }
    ~PageOrder() {
        stop_watching();
        for (Waiting& w : waiting) drop(w);
        g_weak_ref_clear(&first);
    }
    PageOrder(const PageOrder&) = delete;
    PageOrder& operator=(const PageOrder&) = delete;

    void stop_watching() {
        if (patience != 0) g_source_remove(patience);
        patience = 0;
        if (auto* view = g_weak_ref_get(&first)) {
            if (load_handler != 0) g_signal_handler_disconnect(view, load_handler);
            g_object_unref(view);
        }
        load_handler = 0;
        g_weak_ref_set(&first, nullptr);
    }

    // Every page waiting for the first one loads, in the order its window was made.
    void release() {
        if (released) return;
        released = true;
        stop_watching();
        for (Waiting& w : std::exchange(waiting, {})) {
            if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(w.view))) {
                load_page(view, w.uri);
                g_object_unref(view);
            }
            drop(w);
        }
    }
};

namespace {

gboolean on_patience_over(gpointer data) {
    auto* order = static_cast<PageOrder*>(data);
    order->patience = 0;
    order->release();
    return G_SOURCE_REMOVE;
}

// A first window that is not on screen draws no frames, so its page never marks one:
// once its page has loaded, the others need not wait for it.
// The wait for the painted mark starts when the first page's document has arrived: until
// then the web process is still starting, which the other pages would wait for anyway.
void on_first_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* order = static_cast<PageOrder*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && !order->released) {
        if (order->patience != 0) g_source_remove(order->patience);
        order->patience = g_timeout_add(kFirstPagePatienceMs, on_patience_over, order);
    } else if (event == WEBKIT_LOAD_FINISHED && !gtk_widget_get_mapped(GTK_WIDGET(view))) {
        order->release();
    }
}

PageOrder& order_of(const std::shared_ptr<Desktop>& desktop) {
    if (!desktop->page_order) desktop->page_order = std::make_shared<PageOrder>();
    return *desktop->page_order;
}

}  // namespace

base::Status install_paint_probe(WebKitUserContentManager* content) {
    const std::string world(kBridgeWorldName);
    const std::string allowed_pages = std::string(kAppOrigin) + "/*";
    const gchar* allow[] = {allowed_pages.c_str(), nullptr};
    WebKitUserScript* probe =
        webkit_user_script_new_for_world(std::string(paint_probe_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
    if (!webkit_user_content_manager_register_script_message_handler_in_world(
            content, std::string(kPaintedHandlerName).c_str(), world.c_str())) {
        return base::fail("the paint probe could not be registered");
    }
    return base::ok();
}

bool pages_wait_for_first(const std::shared_ptr<Desktop>& desktop) {
    return !desktop->page_order || !desktop->page_order->released;
}

void accelerate_when_loading(WebKitWebView* view, WebKitHardwareAccelerationPolicy policy) {
    g_object_set_data(G_OBJECT(view), kAccelerationKey, GINT_TO_POINTER(static_cast<int>(policy) + 1));
}

void set_acceleration(WebKitWebView* view, WebKitHardwareAccelerationPolicy policy) {
    if (webkit_web_view_get_uri(view) == nullptr) {
        accelerate_when_loading(view, policy);
        return;
    }
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view), policy);
}

void load_page(WebKitWebView* view, const std::string& uri) {
    if (const int policy = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kAccelerationKey)); policy != 0) {
        g_object_set_data(G_OBJECT(view), kAccelerationKey, nullptr);
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         static_cast<WebKitHardwareAccelerationPolicy>(policy - 1));
    }
    if (base::tracing_start()) base::trace_start("load requested " + uri);
    webkit_web_view_load_uri(view, uri.c_str());
}

void load_in_start_up_order(const std::shared_ptr<Desktop>& desktop, WebKitWebView* view, const std::string& uri) {
    PageOrder& order = order_of(desktop);
    if (order.released || (view == desktop->first_view && !order.first_loading)) {
        if (!order.released) {
            order.first_loading = true;
            g_weak_ref_set(&order.first, view);
            order.load_handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_first_load_changed), &order);
            // The order is the desktop's and outlives this source, which it removes when it goes.
            order.patience = g_timeout_add(kFirstPageCommitPatienceMs, on_patience_over, &order);
        }
        load_page(view, uri);
        return;
    }
    Waiting waiting{new GWeakRef, uri};
    g_weak_ref_init(waiting.view, view);
    order.waiting.push_back(std::move(waiting));
}

namespace {

std::vector<Waiting>::iterator find_waiting(std::vector<Waiting>& waiting, WebKitWebView* view) {
    return std::find_if(waiting.begin(), waiting.end(), [view](const Waiting& w) {
        auto* held = g_weak_ref_get(w.view);
        if (held != nullptr) g_object_unref(held);
        return held == view;
    });
}

}  // namespace

bool load_now_if_waiting(const std::shared_ptr<Desktop>& desktop, WebKitWebView* view) {
    if (!desktop->page_order) return false;
    auto& waiting = desktop->page_order->waiting;
    auto it = find_waiting(waiting, view);
    if (it == waiting.end()) return false;
    const std::string uri = it->uri;
    drop(*it);
    waiting.erase(it);
    load_page(view, uri);
    return true;
}

void page_painted(const std::shared_ptr<Desktop>& desktop, WebKitWebView* view) {
    if (desktop->page_order && view == desktop->first_view) desktop->page_order->release();
}

}  // namespace shell::gtk
