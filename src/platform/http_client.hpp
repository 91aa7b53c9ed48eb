#pragma once
// A small HTTPS-only GET and POST client over libsoup and GIO's TLS, the stack the web
// views already load, so the process holds one TLS library. The response head is handed
// to the caller before any body byte, so the caller can refuse a response on its status
// or headers and then take the body chunk by chunk as it arrives. Calls block; make them
// from a worker thread.
#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpClientOptions {
    std::string user_agent = "pembly-nook";
    std::chrono::milliseconds connect_timeout{30'000};
    // The longest wait for more data once the request is under way.
    std::chrono::milliseconds read_timeout{60'000};
    // The whole request, body included.
    std::chrono::milliseconds total_timeout{1'200'000};
    // Used for every request when set; ignored when `no_proxy` is set.
    std::optional<std::string> proxy_url;
    // No proxy at all, not even one from the environment.
    bool no_proxy = false;
    // Certificate authorities (a PEM file) trusted besides the system's; tests point it
    // at their throwaway CA. A file that holds none adds none.
    std::optional<std::filesystem::path> extra_ca_file;
    // The system's authorities, as a PEM bundle; unset, the first of the bundles the
    // distributions keep that is there (the TLS library's own list when none is).
    std::optional<std::filesystem::path> system_ca_file{};
    // GET follows redirects (to https:// only) unless this is false; a 3xx answer
    // then comes back as it is.
    bool follow_redirects = true;
    // A body that grows past this is cut off with an error, whatever its declared length.
    std::uint64_t max_body_bytes = std::uint64_t{512} << 20;
    // Plain http:// too, for downloads whose addresses pages hand over (media
    // files); no other scheme is ever fetched, redirects included, and a request that
    // was once on https:// never goes on over plain http://.
    bool allow_plain_http = false;
    long max_redirects = 10;
    // The floor of a response's rate. Once the request is sent, its response head must
    // come in whole within a `min_rate_window` (or the read timeout, when longer: the
    // caller takes a silent wait that long); from the head on, less than
    // `min_rate_bytes` of body in a window (window after window) ends the transfer as
    // too slow. A peer that drips a byte now and then, of the head or the body, never
    // trips the read timeout and would otherwise hold the request until the total one.
    std::uint64_t min_rate_bytes = 1024;
    std::chrono::milliseconds min_rate_window{60'000};
};

enum class HttpErrorKind {
    timeout,  // connecting, waiting for data or the whole request took too long
    network,  // connecting, TLS, sending, or reading the response failed
    aborted,  // the caller's head or body handler stopped the transfer
    other,    // an invalid request, a refused URL, a failed redirect, a size limit
};

// Where a request failed, finer than the kind, for callers that tell the user: read from
// the native error's domain and code where it happened, never from its words, which
// change with the library and its language.
enum class HttpFailure {
    resolve,     // the host name could not be resolved
    connect,     // no connection to the host (refused, unreachable, no network)
    proxy,       // the proxy failed or refused
    tls,         // the TLS handshake failed, or the certificate or TLS version was refused
    timeout,     // a time limit ran out
    connection,  // the connection broke off, or the response could not be read
    refused,     // this client refused the address, a header or a redirect; nothing (more) was sent
    too_large,   // the body outgrew the limit
    aborted,     // the caller's head or body handler stopped the transfer
    other,
};

// A stable name for each failure ("resolve", "connect", "tls", ...), for pages and logs.
std::string_view http_failure_name(HttpFailure failure);

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::other;
    std::string message;
    HttpFailure failure = HttpFailure::other;
};

struct HttpResponseHead {
    int status = 0;
    // Raw header lines of the final response, in arrival order, names as sent.
    HttpHeaders headers;

    // The first header of that name (ASCII case-insensitive), value trimmed of spaces and tabs.
    std::optional<std::string> header(std::string_view name) const;
    // Content-Length when present and a plain decimal number.
    std::optional<std::uint64_t> content_length() const;
};

struct HttpRequest {
    std::string url;
    HttpHeaders headers;  // sent in this order
};

// Gets each body chunk; an error stops the transfer (get() then answers `aborted`).
using HttpBodySink = std::function<base::Status(std::string_view chunk)>;
// Called once with the final response head, before any body byte; an error
// stops the transfer without reading the body.
using HttpHeadHandler = std::function<base::Status(const HttpResponseHead& head)>;

struct HttpSession;

class HttpClient {
public:
    // Fails with a description when the proxy URL is refused.
    static base::Result<HttpClient> create(HttpClientOptions options);

    // Plain http:// and every other scheme are refused before anything is sent;
    // redirects may only lead to https:// too. Certificates and host names are verified,
    // and every certificate from the server's up to the trusted authority that names an
    // extended key usage must name server authentication.
    // A redirect to another origin (scheme, host or port) goes on without the request's
    // Authorization, Cookie and Proxy-Authorization headers.
    std::expected<HttpResponseHead, HttpError> get(const HttpRequest& request, const HttpHeadHandler& on_head,
                                                   const HttpBodySink& on_body) const;
    // The same with a POST of `body`; its Content-Type belongs in the request's headers.
    // Redirects are not followed, so the body is never sent on to another address.
    std::expected<HttpResponseHead, HttpError> post(const HttpRequest& request, std::string_view body,
                                                    const HttpHeadHandler& on_head, const HttpBodySink& on_body) const;

    const HttpClientOptions& options() const { return options_; }

private:
    std::expected<HttpResponseHead, HttpError> perform(const HttpRequest& request, const std::string_view* body,
                                                       const HttpHeadHandler& on_head, const HttpBodySink& on_body) const;
    HttpClient(std::shared_ptr<const HttpSession> session, HttpClientOptions options)
        : session_(std::move(session)), options_(std::move(options)) {}
    std::shared_ptr<const HttpSession> session_;
    HttpClientOptions options_;
};

}  // namespace platform
