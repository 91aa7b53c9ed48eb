// The program's main page in the least a GTK + WebKit program does to show it: one
// window and one view with the engine tuned and the view set up as the program's main
// window (see engine_tuning.hpp and the shell's window), the page's files read from a
// folder as they are asked for, the bridge's scripts the program injects, and each call
// the page makes answered from a record of the program's own answers (a test build's
// PEMBLY_E2E_RECORD_BRIDGE file). None of the program's code runs: what the program
// takes beyond this window is its own.
//
//   bench_bare_page_window --pages DIR --answers RECORD
//       prints "page painted" once the page has marked its first frame with its controls
//       drawn (the mark the program's paint probe reports), then leaves. Calls the record
//       does not hold are answered as the program answers an unknown command, and named
//       on standard error. PEMBLY_TRACE_START=1 writes the same "[start] <point> at <us>"
//       lines as the program.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "shell/bridge_script.hpp"
#include "shell/gtk/engine_tuning.hpp"

namespace {

constexpr const char* kScheme = "pembly";
constexpr const char* kOrigin = "pembly://localhost";
constexpr int kWidth = 1100;
constexpr int kHeight = 720;
// The paper the program's opaque views are drawn on.
constexpr GdkRGBA kPagePaper{0xfb / 255.0, 0xf7 / 255.0, 0xf1 / 255.0, 1.0};

std::string g_pages;
// Per command, its answers in the order the program gave them; the last one stands once
// the others are used.
std::map<std::string, std::deque<std::string>, std::less<>> g_answers;
bool g_trace = false;
bool g_messaged = false;

void trace(const std::string& point) {
    if (!g_trace) return;
    std::fprintf(stderr, "[start] %s at %lld\n", point.c_str(), static_cast<long long>(g_get_real_time()));
    std::fflush(stderr);
}

[[noreturn]] void usage(const char* program) {
    std::fprintf(stderr, "usage: %s --pages DIR --answers RECORD\n", program);
    std::exit(64);
}

// The command a message invokes; empty for listening and emitting. The page's bridge
// writes its messages as compact JSON whose first members are the kind and the command,
// and command names need no escapes.
std::string invoked_command(std::string_view message) {
    constexpr std::string_view kInvoke = "{\"kind\":\"invoke\",\"cmd\":\"";
    if (!message.starts_with(kInvoke)) return {};
    message.remove_prefix(kInvoke.size());
    return std::string(message.substr(0, message.find('"')));
}

// The record's lines are "<window>\t<message>\t<answer>"; the main window's invocations count.
bool read_answers(const char* path) {
    gchar* text = nullptr;
    if (!g_file_get_contents(path, &text, nullptr, nullptr)) return false;
    const std::string_view all(text);
    for (std::size_t start = 0, end = 0; start < all.size(); start = end + 1) {
        end = all.find('\n', start);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view row = all.substr(start, end - start);
        const auto first = row.find('\t');
        const auto second = first == std::string_view::npos ? first : row.find('\t', first + 1);
        if (second == std::string_view::npos || row.substr(0, first) != "main") continue;
        const std::string name = invoked_command(row.substr(first + 1, second - first - 1));
        if (!name.empty()) g_answers[name].emplace_back(row.substr(second + 1));
    }
    g_free(text);
    return !g_answers.empty();
}

const char* content_type_of(std::string_view path) {
    static constexpr std::pair<std::string_view, const char*> kTypes[] = {
        {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},  {".webp", "image/webp"},       {".woff2", "font/woff2"},
        {".mp4", "video/mp4"},  {".webm", "video/webm"},       {".ico", "image/x-icon"},
    };
    for (const auto& [ending, type] : kTypes) {
        if (path.ends_with(ending)) return type;
    }
    return "application/octet-stream";
}

// The page's files as they are, from the folder, with the headers the program's pages get.
void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    trace("scheme asked " + path);
    if (path.empty() || path == "/") path = "/index.html";
    gchar* bytes = nullptr;
    gsize length = 0;
    if (path.find("..") != std::string::npos ||
        !g_file_get_contents((g_pages + path).c_str(), &bytes, &length, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(length), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_content_type(response, content_type_of(path));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    trace("scheme answered " + std::string(webkit_uri_scheme_request_get_path(request)));
}

// An invocation gets the program's recorded answer; listening and emitting are "done".
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    if (!g_messaged) trace("window `main` first message");
    g_messaged = true;
    JSCContext* context = jsc_value_get_context(value);
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : g_strdup("");
    const std::string name = invoked_command(text);
    g_free(text);
    JSCValue* answer = nullptr;
    if (!name.empty()) {
        auto found = g_answers.find(name);
        std::string said;
        if (found == g_answers.end()) {
            std::fprintf(stderr, "bench_bare_page_window: no recorded answer to `%s`\n", name.c_str());
            said = "{\"err\":\"Command " + name + " not found\"}";
        } else {
            said = found->second.front();
            if (found->second.size() > 1) found->second.pop_front();
        }
        if (said.starts_with('!')) {
            webkit_script_message_reply_return_error_message(reply, said.c_str() + 1);
            return TRUE;
        }
        answer = said.empty() ? jsc_value_new_null(context) : jsc_value_new_string(context, said.c_str());
    } else {
        answer = jsc_value_new_null(context);
    }
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    trace("window `main` painted");
    std::printf("page painted\n");
    std::fflush(stdout);
    _exit(0);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) trace("window `main` page committed");
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    std::fprintf(stderr, "bench_bare_page_window: %s did not load: %s\n", uri, error->message);
    std::fflush(nullptr);
    _exit(2);
}

gboolean on_timeout(gpointer) {
    std::fprintf(stderr, "bench_bare_page_window: the page never marked its paint\n");
    std::fflush(nullptr);
    _exit(2);
}

void add_script(WebKitUserContentManager* content, std::string_view script, const char* world) {
    const std::string allowed = std::string(kOrigin) + "/*";
    const gchar* allow[] = {allowed.c_str(), nullptr};
    const std::string text(script);
    WebKitUserScript* made =
        world == nullptr
            ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr)
            : webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr);
    webkit_user_content_manager_add_script(content, made);
    webkit_user_script_unref(made);
}

}  // namespace

int main(int argc, char** argv) {
    g_trace = g_getenv("PEMBLY_TRACE_START") != nullptr;
    trace("main entered");
    const char* answers = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--pages") {
            g_pages = argv[i + 1];
        } else if (flag == "--answers") {
            answers = argv[i + 1];
        } else {
            usage(argv[0]);
        }
    }
    if (g_pages.empty() || answers == nullptr || argc % 2 == 0) usage(argv[0]);
    if (!read_answers(answers)) {
        std::fprintf(stderr, "bench_bare_page_window: %s holds no answers of the main window\n", answers);
        return 1;
    }
    shell::gtk::engine::tune_drawing_threads();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_bare_page_window: cannot open the display\n");
        return 1;
    }
    trace("GTK ready");
    WebKitWebContext* context = shell::gtk::engine::new_tuned_web_context();
    webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (g_trace) {
        g_signal_connect(context, "initialize-web-extensions",
                         G_CALLBACK(+[](WebKitWebContext*, gpointer) { trace("web process launching"); }), nullptr);
    }
    trace("web context ready");

    const std::string world(shell::kBridgeWorldName);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_script(content, shell::bridge_relay_script(), world.c_str());
    add_script(content, shell::bridge_script(), nullptr);
    add_script(content, shell::paint_probe_script(), world.c_str());
    const std::string bridge(shell::kBridgeHandlerName);
    const std::string painted(shell::kPaintedHandlerName);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge.c_str(), world.c_str());
    g_signal_connect(content, "script-message-with-reply-received::native", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_in_world(content, painted.c_str(), world.c_str());
    g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    webkit_web_view_set_background_color(view, &kPagePaper);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    const std::string uri = std::string(kOrigin) + "/index.html";
    trace("load requested " + uri);
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_widget_show_all(window);
    trace("window `main` made");
    g_timeout_add_seconds(60, on_timeout, nullptr);
    gtk_main();
    return 0;
}
