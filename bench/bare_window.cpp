// The least a GTK + WebKit program does before its pages run script: windows,
// web views sharing one web process, one HTML string each. The program is
// measured against this, so the engine is tuned as the program tunes it (see
// the shell's backend and windows): memory checks every five minutes, the
// document-viewer cache model, accelerated compositing only in transparent
// windows under a compositor, and one software drawing thread.
//
//   bench_bare_window                      one 800x600 window; prints "page script ran"
//                                          once its script has run and "page painted" once
//                                          the frame showing the page is out, then leaves
//   bench_bare_window --stay --window WxH[:hidden][:transparent] ...
//                                          the given windows; prints "all pages ran" once
//                                          every page has run its script, then stays up
//                                          (for idle CPU and memory) until killed
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/engine_tuning.hpp"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><p>bare</p><script>window.webkit.messageHandlers.ready.postMessage(1);"
    // The frame with the paragraph is out once a task queued from its frame callback runs.
    "requestAnimationFrame(() => setTimeout(() => window.webkit.messageHandlers.painted.postMessage(1), 0));"
    "</script></body></html>";

struct WindowSpec {
    int width = 800;
    int height = 600;
    bool visible = true;
    bool transparent = false;
};

struct Options {
    std::vector<WindowSpec> windows;
    bool stay = false;
};

int g_waiting = 0;
bool g_stay = false;

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    if (!g_stay) {
        std::printf("page script ran\n");
        std::fflush(stdout);
        return;
    }
    if (--g_waiting == 0) {
        std::printf("all pages ran\n");
        std::fflush(stdout);
    }
}

// The single window's first frame: where the cold-start figure ends.
void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    if (g_stay) return;
    std::printf("page painted\n");
    std::fflush(stdout);
    _exit(0);
}

gboolean on_timeout(gpointer) {
    if (g_waiting <= 0) return G_SOURCE_REMOVE;
    std::fprintf(stderr, "bench_bare_window: a page never reported\n");
    std::fflush(nullptr);
    _exit(2);
}

[[noreturn]] void usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--stay] [--window WIDTHxHEIGHT[:hidden][:transparent]]...\n", program);
    std::exit(64);
}

bool parse_window(std::string_view text, WindowSpec& spec) {
    for (auto colon = text.rfind(':'); colon != std::string_view::npos; colon = text.rfind(':')) {
        const std::string_view flag = text.substr(colon + 1);
        if (flag == "hidden") {
            spec.visible = false;
        } else if (flag == "transparent") {
            spec.transparent = true;
        } else {
            return false;
        }
        text = text.substr(0, colon);
    }
    const std::string plain(text);
    char* end = nullptr;
    const long width = std::strtol(plain.c_str(), &end, 10);
    if (end == plain.c_str() || *end != 'x') return false;
    const char* rest = end + 1;
    const long height = std::strtol(rest, &end, 10);
    if (end == rest || *end != '\0' || width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
    spec.width = static_cast<int>(width);
    spec.height = static_cast<int>(height);
    return true;
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--stay") {
            options.stay = true;
        } else if (flag == "--window" && i + 1 < argc) {
            WindowSpec spec;
            if (!parse_window(argv[++i], spec)) usage(argv[0]);
            options.windows.push_back(spec);
        } else {
            usage(argv[0]);
        }
    }
    if (options.windows.empty()) options.windows.push_back(WindowSpec{});
    return options;
}

// Opaque windows paint without accelerated compositing; transparent ones as the program's do.
WebKitSettings* settings_for(const WindowSpec& spec) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(
        settings, spec.transparent
                      ? shell::gtk::engine::transparent_page_policy(
                            gdk_screen_get_default(), webkit_settings_get_hardware_acceleration_policy(settings))
                      : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    shell::gtk::engine::tune_drawing_threads();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_bare_window: cannot open the display\n");
        return 1;
    }
    g_stay = options.stay;
    g_waiting = static_cast<int>(options.windows.size());
    WebKitWebContext* context = shell::gtk::engine::new_tuned_web_context();
    WebKitWebView* first = nullptr;
    for (const WindowSpec& spec : options.windows) {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler(content, "ready");
        g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "painted");
        g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);
        // Later views relate to the first so that all of them share one web process, as the program's do.
        WebKitSettings* settings = settings_for(spec);
        auto* view = first == nullptr
                         ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                        content, "settings", settings, nullptr))
                         : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first,
                                                        "user-content-manager", content, "settings", settings, nullptr));
        g_object_unref(settings);
        if (first == nullptr) first = view;
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (spec.transparent) {
            GdkScreen* screen = gtk_widget_get_screen(window);
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba != nullptr) {
                gtk_widget_set_visual(window, rgba);
            }
            gtk_widget_set_app_paintable(window, TRUE);
            gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
            const GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(view, &clear);
        }
        gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        webkit_web_view_load_html(view, kPage, "about:blank");
        if (spec.visible) {
            gtk_widget_show_all(window);
        } else {
            gtk_widget_realize(window);
            gtk_widget_show(GTK_WIDGET(view));
        }
    }
    g_timeout_add_seconds(60, on_timeout, nullptr);
    gtk_main();
    return 0;
}
