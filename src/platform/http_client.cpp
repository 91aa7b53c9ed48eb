#include "platform/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/curl_library.hpp"

namespace platform {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

bool is_https(std::string_view url) { return url.size() >= 8 && iequals(url.substr(0, 8), "https://"); }
bool is_http(std::string_view url) { return url.size() >= 7 && iequals(url.substr(0, 7), "http://"); }

struct Transfer {
    const CurlLibrary* curl_library = nullptr;
    const HttpHeadHandler* on_head = nullptr;
    const HttpBodySink* on_body = nullptr;
    std::uint64_t max_body = 0;
    CURL* curl = nullptr;
    HttpResponseHead head;
    bool head_delivered = false;
    bool aborted = false;
    bool over_limit = false;
    std::uint64_t body_bytes = 0;

    bool deliver_head() {
        if (head_delivered) return !aborted;
        head_delivered = true;
        long status = 0;
        curl_library->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        head.status = static_cast<int>(status);
        if (!(*on_head)(head)) aborted = true;
        return !aborted;
    }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    // Every response of a redirect chain starts with a status line; only the last one counts.
    if (line.starts_with("HTTP/")) {
        transfer->head.headers.clear();
        return length;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        transfer->head.headers.emplace_back(std::string(line.substr(0, colon)),
                                            std::string(trim(line.substr(colon + 1))));
    }
    return length;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!transfer->deliver_head()) return CURL_WRITEFUNC_ERROR;
    if (length > transfer->max_body - std::min(transfer->max_body, transfer->body_bytes)) {
        transfer->over_limit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    transfer->body_bytes += length;
    if (!(*transfer->on_body)(std::string_view(data, length))) {
        transfer->aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

HttpError error_of(const CurlLibrary& curl, CURLcode code, const char* buffer) {
    const std::string message = buffer[0] != '\0' ? std::string(buffer) : std::string(curl.easy_strerror(code));
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return {HttpErrorKind::timeout, message};
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_PROXY:
            return {HttpErrorKind::network, message};
        default:
            return {HttpErrorKind::other, message};
    }
}

template <class T>
void set(const CurlLibrary& curl, CURL* handle, CURLoption option, T value) {
    // Options are fixed and known to libcurl 7.85 and later; a failure would only drop a
    // setting that the later checks (scheme, verification) do not depend on.
    (void)curl.easy_setopt(handle, option, value);
}

}  // namespace

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> HttpResponseHead::content_length() const {
    const auto text = header("Content-Length");
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
    return value;
}

base::Result<HttpClient> HttpClient::create(HttpClientOptions options) {
    auto curl = curl_library();
    if (!curl) return base::fail(curl.error());
    if (!options.no_proxy && options.proxy_url) {
        CURLU* url = (*curl)->url();
        const CURLUcode code = (*curl)->url_set(url, CURLUPART_URL, options.proxy_url->c_str(), 0);
        (*curl)->url_cleanup(url);
        if (code != CURLUE_OK) return base::fail("Invalid proxy URL: " + std::string((*curl)->url_strerror(code)));
    }
    return HttpClient(**curl, std::move(options));
}

std::expected<HttpResponseHead, HttpError> HttpClient::get(const HttpRequest& request, const HttpHeadHandler& on_head,
                                                           const HttpBodySink& on_body) const {
    return perform(request, nullptr, on_head, on_body);
}

std::expected<HttpResponseHead, HttpError> HttpClient::post(const HttpRequest& request, std::string_view body,
                                                            const HttpHeadHandler& on_head,
                                                            const HttpBodySink& on_body) const {
    return perform(request, &body, on_head, on_body);
}

std::expected<HttpResponseHead, HttpError> HttpClient::perform(const HttpRequest& request, const std::string_view* body,
                                                               const HttpHeadHandler& on_head,
                                                               const HttpBodySink& on_body) const {
    if (!is_https(request.url) && !(options_.allow_plain_http && is_http(request.url))) {
        return std::unexpected(HttpError{HttpErrorKind::other, options_.allow_plain_http
                                                                   ? "Only http:// and https:// URLs are allowed: " + request.url
                                                                   : "Only https:// URLs are allowed: " + request.url});
    }
    const CurlLibrary& curl = *curl_;
    std::unique_ptr<CURL, decltype(curl.easy_cleanup)> easy(curl.easy_init(), curl.easy_cleanup);
    if (!easy) return std::unexpected(HttpError{HttpErrorKind::other, "The HTTP client could not be started"});
    CURL* handle = easy.get();

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        curl_slist* grown = curl.slist_append(list, line.c_str());
        if (grown == nullptr) {
            curl.slist_free_all(list);
            return std::unexpected(HttpError{HttpErrorKind::other, "Out of memory for request headers"});
        }
        list = grown;
    }
    std::unique_ptr<curl_slist, decltype(curl.slist_free_all)> header_list(list, curl.slist_free_all);

    Transfer transfer;
    transfer.curl_library = &curl;
    transfer.on_head = &on_head;
    transfer.on_body = &on_body;
    transfer.max_body = options_.max_body_bytes;
    transfer.curl = handle;
    char error_buffer[CURL_ERROR_SIZE] = {};

    set(curl, handle, CURLOPT_URL, request.url.c_str());
    if (body != nullptr) {
        set(curl, handle, CURLOPT_POST, 1L);
        set(curl, handle, CURLOPT_POSTFIELDS, body->data());
        set(curl, handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        set(curl, handle, CURLOPT_FOLLOWLOCATION, 0L);
    } else {
        set(curl, handle, CURLOPT_HTTPGET, 1L);
        set(curl, handle, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    }
    const char* protocols = options_.allow_plain_http ? "http,https" : "https";
    set(curl, handle, CURLOPT_PROTOCOLS_STR, protocols);
    set(curl, handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    set(curl, handle, CURLOPT_MAXREDIRS, options_.max_redirects);
    set(curl, handle, CURLOPT_SSL_VERIFYPEER, 1L);
    set(curl, handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // TLS 1.2 at least, whatever the TLS library's own settings would still allow:
    // libcurl's default takes 1.0 and 1.1 where the library does (its GnuTLS build does).
    set(curl, handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(curl, handle, CURLOPT_NOSIGNAL, 1L);
    set(curl, handle, CURLOPT_ERRORBUFFER, error_buffer);
    set(curl, handle, CURLOPT_USERAGENT, options_.user_agent.c_str());
    set(curl, handle, CURLOPT_HTTPHEADER, header_list.get());
    set(curl, handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    set(curl, handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    // libcurl counts stalls in whole seconds: less than one byte per second for that long.
    const long stall_seconds = std::max<long>(1, static_cast<long>((options_.read_timeout.count() + 999) / 1000));
    set(curl, handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(curl, handle, CURLOPT_LOW_SPEED_TIME, stall_seconds);
    set(curl, handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body_bytes));
    if (options_.no_proxy) {
        set(curl, handle, CURLOPT_PROXY, "");
        set(curl, handle, CURLOPT_NOPROXY, "*");
    } else if (options_.proxy_url) {
        set(curl, handle, CURLOPT_PROXY, options_.proxy_url->c_str());
    }
    if (options_.extra_ca_file) set(curl, handle, CURLOPT_CAINFO, options_.extra_ca_file->c_str());
    set(curl, handle, CURLOPT_HEADERFUNCTION, &on_header_line);
    set(curl, handle, CURLOPT_HEADERDATA, &transfer);
    set(curl, handle, CURLOPT_WRITEFUNCTION, &on_body_data);
    set(curl, handle, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl.easy_perform(handle);
    if (transfer.aborted) return std::unexpected(HttpError{HttpErrorKind::aborted, "Transfer stopped by the receiver"});
    if (transfer.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
        return std::unexpected(HttpError{HttpErrorKind::other, "Response body exceeds the limit of " +
                                                                   std::to_string(options_.max_body_bytes) + " bytes"});
    }
    if (code != CURLE_OK) return std::unexpected(error_of(curl, code, error_buffer));
    // An empty body never reached the body callback; the head is still owed.
    if (!transfer.deliver_head()) {
        return std::unexpected(HttpError{HttpErrorKind::aborted, "Transfer stopped by the receiver"});
    }
    return transfer.head;
}

}  // namespace platform
