// Our two URI schemes: the program's pages from the embedded assets, and local
// media files limited to the asset scope.
#include <libsoup/soup.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/start_trace.hpp"
#include "shell/byte_range.hpp"
#include "shell/gtk/desktop.hpp"
#include "shell/gtk/file_range_stream.hpp"

namespace shell::gtk {
namespace {

// What every answer of ours carries: our pages load these across schemes, and
// nothing is kept in a cache that would outlive a file replaced on disk.
SoupMessageHeaders* response_headers() {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    return headers;
}

// Takes `headers`; `stream` stays the caller's.
void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, std::uint64_t length,
                        const std::string& content_type, SoupMessageHeaders* headers, guint status = 200) {
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_content_type(reply, content_type.c_str());
    if (status != 200) webkit_uri_scheme_response_set_status(reply, status, nullptr);
    webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
}

void finish_with_bytes(WebKitURISchemeRequest* request, AssetResponse response, const std::string& policy = {}) {
    auto* owned = new std::string(std::move(response.bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    SoupMessageHeaders* headers = response_headers();
    if (!policy.empty() && response.content_type == "text/html") {
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    finish_with_stream(request, stream, g_bytes_get_size(bytes), response.content_type, headers);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The request's path with its query; WebKit hands the path alone.
std::string request_path(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    return path != nullptr ? std::string(path) : std::string();
}

bool from_our_pages(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    return view != nullptr && is_app_url(webkit_web_view_get_uri(view));
}

// Whether the page's query names the report view, as the page's own routing reads it
// (a parameter named "report", with or without a value). A spelling the page would
// decode but this does not gets the stricter policy, never the looser one.
bool routes_to_report(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* query = uri != nullptr ? std::strchr(uri, '?') : nullptr;
    if (query == nullptr) return false;
    std::string_view rest(query + 1);
    if (const auto fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    while (!rest.empty()) {
        const auto end = rest.find('&');
        const auto pair = rest.substr(0, end);
        if (pair.substr(0, pair.find('=')) == "report") return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

void serve_page(const Desktop& desktop, WebKitURISchemeRequest* request) {
    const std::string path = request_path(request);
    if (base::tracing_start()) base::trace_start("scheme asked " + path);
    auto served = resolve_asset(desktop.assets, path);
    if (!served) return finish_with_error(request, served.error());
    const bool report = !desktop.report_content_security_policy.empty() && routes_to_report(request);
    finish_with_bytes(request, std::move(*served),
                      report ? desktop.report_content_security_policy : desktop.content_security_policy);
    if (base::tracing_start()) base::trace_start("scheme answered " + path);
}

std::optional<std::string_view> range_header(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* range = headers != nullptr ? soup_message_headers_get_one(headers, "Range") : nullptr;
    if (range == nullptr) return std::nullopt;
    return std::string_view(range);
}

// The file goes out from the descriptor that was opened, as the page reads it
// and in the part a Range header asks for, so a big video never sits whole in
// this process's memory.
void serve_local_file(const Desktop& desktop, WebKitURISchemeRequest* request) {
    // Only our own pages may read local files, and only inside the scope.
    if (!from_our_pages(request)) return finish_with_error(request, "local files are served to the program's pages only");
    auto file = open_local_file(desktop.local_files, request_path(request));
    if (!file) return finish_with_error(request, file.error());

    const RangeChoice choice = choose_byte_range(range_header(request), file->size);
    SoupMessageHeaders* headers = response_headers();
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    // Our pages come from another origin: without this a page could not read which
    // part of the file it was given.
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Range");
    soup_message_headers_append(headers, "Content-Length", std::to_string(choice.range.length).c_str());
    guint status = 200;
    if (choice.kind != RangeChoice::Kind::whole) {
        soup_message_headers_append(headers, "Content-Range", content_range(choice, file->size).c_str());
        status = choice.kind == RangeChoice::Kind::part ? 206 : 416;
    }
    GInputStream* stream = file_range_stream_new(std::move(file->fd), choice.range.first, choice.range.length);
    finish_with_stream(request, stream, choice.range.length, file->content_type, headers, status);
    g_object_unref(stream);
}

// One scheme: requests go to `serve` while the desktop lives.
struct SchemeHandler {
    std::weak_ptr<Desktop> desktop;
    void (*serve)(const Desktop&, WebKitURISchemeRequest*);
};

void register_scheme(const std::shared_ptr<Desktop>& desktop, const char* scheme,
                     void (*serve)(const Desktop&, WebKitURISchemeRequest*)) {
    webkit_web_context_register_uri_scheme(
        desktop->web_context, scheme,
        [](WebKitURISchemeRequest* request, gpointer data) {
            const auto* handler = static_cast<SchemeHandler*>(data);
            auto owner = handler->desktop.lock();
            if (!owner) return finish_with_error(request, "the desktop has shut down");
            handler->serve(*owner, request);
        },
        new SchemeHandler{desktop, serve}, [](gpointer data) { delete static_cast<SchemeHandler*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(desktop->web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace

void register_schemes(const std::shared_ptr<Desktop>& desktop) {
    register_scheme(desktop, kAppScheme, serve_page);
    register_scheme(desktop, kLocalFileScheme, serve_local_file);
}

std::string app_url(const std::string& page) {
    if (page.empty()) return std::string(kAppOrigin) + "/";
    return std::string(kAppOrigin) + (page.front() == '/' ? "" : "/") + page;
}

bool is_app_url(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view text(uri);
    const std::string_view origin(kAppOrigin);
    return text.starts_with(origin) && (text.size() == origin.size() || text[origin.size()] == '/');
}

}  // namespace shell::gtk
