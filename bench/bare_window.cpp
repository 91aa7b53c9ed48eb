// The least a GTK + WebKit program does before its first page runs script: one
// window, one web view, one HTML string. Cold start of the program is measured
// against this. It prints one line the moment the page's script has run, then
// leaves without tearing anything down.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><p>bare</p><script>window.webkit.messageHandlers.ready.postMessage(1);</script></body></html>";

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::printf("page script ran\n");
    std::fflush(stdout);
    _exit(0);
}

gboolean on_timeout(gpointer) {
    std::fprintf(stderr, "bench_bare_window: the page never reported\n");
    std::fflush(nullptr);
    _exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_bare_window: cannot open the display\n");
        return 1;
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "ready");
    g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, kPage, "about:blank");
    gtk_widget_show_all(window);
    g_timeout_add_seconds(60, on_timeout, nullptr);
    gtk_main();
    return 0;
}
