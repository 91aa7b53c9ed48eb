#include "platform/http_client.hpp"

#include <dlfcn.h>
#include <gnutls/x509.h>
#include <libsoup/soup.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// A TLS connection asks for the process's default authorities as it is made, before the
// session can hand it its own, and the TLS library's own default, once loaded, is kept
// for the life of the process. So while sessions are open the default is the list of
// the first of them, and when the last closes the default is reset, which frees it.
struct DefaultAuthorities {
    std::mutex mutex;
    int open = 0;
};

DefaultAuthorities& default_authorities() {
    static DefaultAuthorities shared;
    return shared;
}

void lend_default_authorities(GTlsDatabase* authorities) {
    DefaultAuthorities& shared = default_authorities();
    const std::lock_guard lock(shared.mutex);
    if (shared.open++ == 0) g_tls_backend_set_default_database(g_tls_backend_get_default(), authorities);
}

void return_default_authorities() {
    DefaultAuthorities& shared = default_authorities();
    const std::lock_guard lock(shared.mutex);
    if (--shared.open == 0) g_tls_backend_set_default_database(g_tls_backend_get_default(), nullptr);
}

}  // namespace

// One libsoup session per client, set up on the thread that creates the client: libsoup
// lets any thread send on it, but only that thread configure it.
struct HttpSession {
    SoupSession* session = nullptr;
    // The authorities are read when the first connection that speaks TLS is up, not when
    // the client is made: reading them loads the TLS library (a few megabytes, kept for
    // the life of the process), which a check that cannot reach its server never needs.
    mutable std::mutex authorities_mutex;
    mutable bool authorities_read = false;
    std::optional<std::filesystem::path> system_ca_file;
    std::optional<std::filesystem::path> extra_ca_file;
    // The system's authorities, read for this session alone. The TLS library's own list
    // is parsed once per process and kept for good, some megabytes that a program
    // checking for updates once a day would hold all day; this one goes with the session.
    // Null when no bundle was found: the TLS library's list stands in.
    mutable GTlsDatabase* system_authorities = nullptr;
    // The authorities of `extra_ca_file`, asked when the system's refuse a certificate.
    mutable GTlsDatabase* extra_authorities = nullptr;

    HttpSession() = default;
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;
    ~HttpSession() {
        if (session != nullptr) g_object_unref(session);
        if (extra_authorities != nullptr) g_object_unref(extra_authorities);
        if (system_authorities != nullptr) {
            return_default_authorities();
            g_object_unref(system_authorities);
        }
        // The authorities and each TLS connection's parse of them are many small blocks,
        // free again once the session is gone; the allocator keeps them resident unless
        // asked to give them back.
        malloc_trim(0);
    }
};

namespace {

using Clock = std::chrono::steady_clock;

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

template <class T>
struct GObjectRelease {
    void operator()(T* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease<T>>;

struct GErrorRelease {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorRelease>;

// libsoup's flags for HTTP addresses, as the enum type its calls take.
constexpr auto kHttpUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// Scheme, host and port of an address, in lower case, the port spelt out; empty when
// the address cannot be read.
std::string origin_of(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), kHttpUriFlags, nullptr);
    if (uri == nullptr) return {};
    std::string origin = std::string(g_uri_get_scheme(uri)) + "://" +
                         (g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "") + ":" +
                         std::to_string(g_uri_get_port(uri));
    g_uri_unref(uri);
    std::ranges::transform(origin, origin.begin(),
                           [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return origin;
}

// The headers that speak for the user to the origin they were meant for.
bool is_credential(std::string_view name) {
    return iequals(name, "Authorization") || iequals(name, "Cookie") || iequals(name, "Proxy-Authorization");
}

template <class Function>
GCallback as_callback(Function* function) {
    return reinterpret_cast<GCallback>(function);
}

// An HTTP token: what a header name may hold.
bool is_header_name(std::string_view name) {
    constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
    return !name.empty() && std::ranges::all_of(name, [&](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 32 && byte < 127 && kSeparators.find(c) == std::string_view::npos;
    });
}

// A value that cannot end its header early and start another.
bool is_header_value(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Why a request was stopped from outside the calls that carry it.
enum class Stop { none, connect_timeout, total_timeout, too_slow, old_tls, untrusted, not_a_server };

// Cancels a request that outlives its limits: the whole request, the setting up of
// each connection (TCP, proxy and TLS handshake), and a response that moves too slowly.
// A stalled read is left to the session's own I/O timeout.
class Deadlines {
public:
    // `head_wait`: how long a response head may take to come in whole once the request is sent.
    Deadlines(std::chrono::milliseconds total, std::uint64_t floor, std::chrono::milliseconds window,
              std::chrono::milliseconds head_wait)
        : cancellable_(g_cancellable_new()), total_deadline_(Clock::now() + total), floor_(floor), window_(window),
          head_wait_(head_wait), watcher_([this] { watch(); }) {}
    Deadlines(const Deadlines&) = delete;
    Deadlines& operator=(const Deadlines&) = delete;
    ~Deadlines() {
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_all();
        watcher_.join();
        g_object_unref(cancellable_);
    }

    GCancellable* cancellable() const { return cancellable_; }

    void connecting(std::chrono::milliseconds limit) {
        {
            const std::lock_guard lock(mutex_);
            connect_deadline_ = Clock::now() + limit;
        }
        wake_.notify_all();
    }
    void connected() {
        const std::lock_guard lock(mutex_);
        connect_deadline_.reset();
    }
    // The request is sent: its response head must come in whole within the head's wait.
    // The head's bytes are not counted (the HTTP library reads them), so a head dripped a
    // byte at a time, or informational answers (100 Continue) sent without end, move
    // nothing and end the request then instead of at the total limit.
    void awaiting_head() { start_window(head_wait_); }
    void head_arrived() {
        const std::lock_guard lock(mutex_);
        rate_.reset();
    }
    // The body begins: from now on each window must move at least the floor's bytes.
    void body_started() { start_window(window_); }
    void moved(std::uint64_t bytes) {
        const std::lock_guard lock(mutex_);
        if (rate_) rate_->moved += bytes;
    }
    void stop(Stop why) {
        {
            const std::lock_guard lock(mutex_);
            if (stopped_ == Stop::none) stopped_ = why;
        }
        g_cancellable_cancel(cancellable_);
    }
    Stop stopped() const {
        const std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    void start_window(std::chrono::milliseconds length) {
        if (floor_ == 0 || window_ <= std::chrono::milliseconds::zero()) return;
        {
            const std::lock_guard lock(mutex_);
            rate_ = Rate{floor_, window_, Clock::now() + length, 0};
        }
        wake_.notify_all();
    }

    void watch() {
        std::unique_lock lock(mutex_);
        while (!finished_) {
            Clock::time_point next = total_deadline_;
            if (connect_deadline_) next = std::min(next, *connect_deadline_);
            if (rate_) next = std::min(next, rate_->window_end);
            wake_.wait_until(lock, next);
            if (finished_) return;
            const Clock::time_point now = Clock::now();
            Stop why = Stop::none;
            if (now >= total_deadline_) {
                why = Stop::total_timeout;
            } else if (connect_deadline_ && now >= *connect_deadline_) {
                why = Stop::connect_timeout;
            } else if (rate_ && now >= rate_->window_end) {
                if (rate_->moved < rate_->floor) {
                    why = Stop::too_slow;
                } else {
                    rate_->window_end = now + rate_->window;
                    rate_->moved = 0;
                }
            }
            if (why == Stop::none) continue;
            if (stopped_ == Stop::none) stopped_ = why;
            lock.unlock();
            g_cancellable_cancel(cancellable_);
            return;
        }
    }

    GCancellable* cancellable_;
    const Clock::time_point total_deadline_;
    const std::uint64_t floor_;
    const std::chrono::milliseconds window_;
    const std::chrono::milliseconds head_wait_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Clock::time_point> connect_deadline_;
    struct Rate {
        std::uint64_t floor;
        std::chrono::milliseconds window;
        Clock::time_point window_end;
        std::uint64_t moved;
    };
    std::optional<Rate> rate_;
    Stop stopped_ = Stop::none;
    bool finished_ = false;
    std::thread watcher_;  // last: it reads the members above
};

struct MessageWatch {
    Deadlines* deadlines = nullptr;
    const HttpSession* session = nullptr;
};

// Whether `authorities` vouch for `certificate` for the host the message is for.
bool vouched_by(GTlsDatabase* authorities, SoupMessage* message, GTlsCertificate* certificate) {
    if (authorities == nullptr) return false;
    GUri* uri = soup_message_get_uri(message);
    GObjectPtr<GSocketConnectable> identity(
        g_network_address_new(g_uri_get_host(uri), static_cast<guint16>(g_uri_get_port(uri))));
    return g_tls_database_verify_chain(authorities, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                       identity.get(), nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr) == 0;
}

// Whether `certificate` chains to the system's authorities or the session's extra ones.
bool is_trusted(const HttpSession& session, SoupMessage* message, GTlsCertificate* certificate) {
    if (session.system_authorities != nullptr) {
        return vouched_by(session.system_authorities, message, certificate) ||
               vouched_by(session.extra_authorities, message, certificate);
    }
    const GObjectPtr<GTlsDatabase> system(g_tls_backend_get_default_database(g_tls_backend_get_default()));
    return vouched_by(system.get(), message, certificate) ||
           vouched_by(session.extra_authorities, message, certificate);
}

// Where the distributions keep the system's authorities as one PEM bundle.
constexpr std::array kSystemBundles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // older RHEL and CentOS
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine
};

// The system's authorities read from `given`, or from the first system bundle there is;
// null when none could be read.
GTlsDatabase* load_system_authorities(const std::optional<std::filesystem::path>& given) {
    std::vector<std::filesystem::path> candidates;
    if (given) {
        candidates.push_back(*given);
    } else {
        candidates.assign(kSystemBundles.begin(), kSystemBundles.end());
    }
    for (const auto& bundle : candidates) {
        std::error_code ignored;
        if (!std::filesystem::is_regular_file(bundle, ignored)) continue;
        const std::filesystem::path file = std::filesystem::absolute(bundle, ignored);
        if (GTlsDatabase* authorities = g_tls_file_database_new(file.c_str(), nullptr)) return authorities;
    }
    return nullptr;
}

// The TLS library's certificate reader, found when a certificate is first checked. The
// program does not link the library: linked, it sets itself up as the program starts
// (about 2 MB resident, with its helpers), where a desktop that never reaches an https
// server would not need it. GIO's TLS module has loaded it by the time a handshake is
// done, so finding it then loads nothing more.
struct CertificateReader {
    decltype(&gnutls_x509_crt_init) init = nullptr;
    decltype(&gnutls_x509_crt_import) import = nullptr;
    decltype(&gnutls_x509_crt_get_key_purpose_oid) key_purpose = nullptr;
    decltype(&gnutls_x509_crt_deinit) deinit = nullptr;

    bool usable() const { return init != nullptr && import != nullptr && key_purpose != nullptr && deinit != nullptr; }
};

const CertificateReader& certificate_reader() {
    static const CertificateReader reader = [] {
        CertificateReader found;
        void* library = dlopen("libgnutls.so.30", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return found;
        // Kept open for the life of the process, as GIO's module keeps it.
        found.init = reinterpret_cast<decltype(found.init)>(dlsym(library, "gnutls_x509_crt_init"));
        found.import = reinterpret_cast<decltype(found.import)>(dlsym(library, "gnutls_x509_crt_import"));
        found.key_purpose =
            reinterpret_cast<decltype(found.key_purpose)>(dlsym(library, "gnutls_x509_crt_get_key_purpose_oid"));
        found.deinit = reinterpret_cast<decltype(found.deinit)>(dlsym(library, "gnutls_x509_crt_deinit"));
        return found;
    }();
    return reader;
}

// Whether a certificate may speak for a server, or vouch for one: one that names no
// extended key usage may, one that names some must name server authentication among
// them. The TLS library's chain check does not look at the purpose. A certificate that
// cannot be read (nor the reader found) may not.
bool is_for_servers(GTlsCertificate* certificate) {
    const CertificateReader& reader = certificate_reader();
    if (!reader.usable()) return false;
    GByteArray* der = nullptr;
    g_object_get(certificate, "certificate", &der, nullptr);
    if (der == nullptr) return false;
    gnutls_x509_crt_t parsed = nullptr;
    bool readable = reader.init(&parsed) == GNUTLS_E_SUCCESS;
    const gnutls_datum_t datum{der->data, der->len};
    readable = readable && reader.import(parsed, &datum, GNUTLS_X509_FMT_DER) == GNUTLS_E_SUCCESS;
    bool names_any = false;
    bool names_server = false;
    for (unsigned index = 0; readable; ++index) {
        char oid[128];
        std::size_t size = sizeof oid;
        const int got = reader.key_purpose(parsed, index, oid, &size, nullptr);
        if (got == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
        if (got == GNUTLS_E_SHORT_MEMORY_BUFFER) {
            // A purpose too long for the buffer is not the server's short one.
            names_any = true;
            continue;
        }
        if (got < 0) readable = false;
        names_any = true;
        if (got >= 0 && std::string_view(oid) == GNUTLS_KP_TLS_WWW_SERVER) names_server = true;
    }
    if (parsed != nullptr) reader.deinit(parsed);
    g_byte_array_unref(der);
    return readable && (!names_any || names_server);
}

// Reads the session's authorities once, before its first TLS connection is made (which
// asks for the process's default authorities as it is made; see DefaultAuthorities).
void read_authorities(const HttpSession& session) {
    const std::lock_guard lock(session.authorities_mutex);
    if (session.authorities_read) return;
    session.authorities_read = true;
    session.system_authorities = load_system_authorities(session.system_ca_file);
    if (session.system_authorities != nullptr) lend_default_authorities(session.system_authorities);
    if (session.extra_ca_file) {
        // A file that cannot be read or holds no certificate leaves the system's authorities alone.
        std::error_code ignored;
        const std::filesystem::path file = std::filesystem::absolute(*session.extra_ca_file, ignored);
        session.extra_authorities = g_tls_file_database_new(file.c_str(), nullptr);
    }
}

bool speaks_tls(SoupMessage* message) {
    const char* scheme = g_uri_get_scheme(soup_message_get_uri(message));
    return scheme != nullptr && g_ascii_strcasecmp(scheme, "https") == 0;
}

// The certificates from the peer's own up to its authority: those the peer sent, each
// linked to its issuer, then the issuers the session's authorities hold for the last.
std::vector<GObjectPtr<GTlsCertificate>> chain_of(const HttpSession& session, GTlsCertificate* peer) {
    constexpr std::size_t kDeepest = 16;
    std::vector<GObjectPtr<GTlsCertificate>> chain;
    const auto holds = [&](GTlsCertificate* certificate) {
        return std::ranges::any_of(
            chain, [&](const auto& known) { return g_tls_certificate_is_same(known.get(), certificate) != FALSE; });
    };
    for (GTlsCertificate* at = peer; at != nullptr && chain.size() < kDeepest && !holds(at);
         at = g_tls_certificate_get_issuer(at)) {
        chain.emplace_back(static_cast<GTlsCertificate*>(g_object_ref(at)));
    }
    GObjectPtr<GTlsDatabase> fallback;
    GTlsDatabase* system = session.system_authorities;
    if (system == nullptr) {
        fallback.reset(g_tls_backend_get_default_database(g_tls_backend_get_default()));
        system = fallback.get();
    }
    while (chain.size() < kDeepest) {
        GObjectPtr<GTlsCertificate> issuer;
        for (GTlsDatabase* authorities : {system, session.extra_authorities}) {
            if (authorities == nullptr) continue;
            issuer.reset(g_tls_database_lookup_certificate_issuer(authorities, chain.back().get(), nullptr,
                                                                  G_TLS_DATABASE_LOOKUP_NONE, nullptr, nullptr));
            if (issuer) break;
        }
        // A root is its own issuer.
        if (!issuer || holds(issuer.get())) break;
        chain.push_back(std::move(issuer));
    }
    return chain;
}

// Whether every certificate from the peer's up to its authority may serve a server: an
// authority limited to other purposes limits what it signs too.
bool chain_is_for_servers(const HttpSession& session, GTlsCertificate* peer) {
    const auto chain = chain_of(session, peer);
    return std::ranges::all_of(chain, [](const auto& certificate) { return is_for_servers(certificate.get()); });
}

void on_network_event(SoupMessage* message, GSocketClientEvent event, GIOStream* connection, gpointer data) {
    auto* watch = static_cast<MessageWatch*>(data);
    // The connection to the server (or the proxy) is up and its TLS is made next.
    if (event == G_SOCKET_CLIENT_CONNECTED && speaks_tls(message)) read_authorities(*watch->session);
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && watch->session->system_authorities != nullptr &&
        g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(connection), G_TYPE_TLS_CONNECTION)) {
        g_tls_connection_set_database(reinterpret_cast<GTlsConnection*>(connection), watch->session->system_authorities);
    }
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKED &&
        g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(connection), G_TYPE_TLS_CONNECTION)) {
        auto* tls = reinterpret_cast<GTlsConnection*>(connection);
        // TLS 1.2 at least, whatever the TLS library's own settings would still allow; the
        // request has not been written yet.
        const GTlsProtocolVersion version = g_tls_connection_get_protocol_version(tls);
        if (version == G_TLS_PROTOCOL_VERSION_SSL_3_0 || version == G_TLS_PROTOCOL_VERSION_TLS_1_0 ||
            version == G_TLS_PROTOCOL_VERSION_TLS_1_1) {
            watch->deadlines->stop(Stop::old_tls);
        }
        // The TLS library resumes a session it has with the same address in this process
        // without checking the certificate again, whoever verified it first and against
        // which authorities; so every connection is checked against this client's own.
        GTlsCertificate* peer = g_tls_connection_get_peer_certificate(tls);
        if (peer == nullptr || !is_trusted(*watch->session, message, peer)) {
            watch->deadlines->stop(Stop::untrusted);
        } else if (!chain_is_for_servers(*watch->session, peer)) {
            watch->deadlines->stop(Stop::not_a_server);
        }
    }
    if (event == G_SOCKET_CLIENT_COMPLETE) watch->deadlines->connected();
}

void on_wrote_headers(SoupMessage*, gpointer data) { static_cast<MessageWatch*>(data)->deadlines->connected(); }

void on_wrote_body(SoupMessage*, gpointer data) { static_cast<MessageWatch*>(data)->deadlines->awaiting_head(); }

// Asked only when the system's authorities refuse the certificate: the extra ones may
// still vouch for it, for the host asked for, and only with no other fault.
gboolean on_accept_certificate(SoupMessage* message, GTlsCertificate* certificate, GTlsCertificateFlags,
                               gpointer data) {
    const auto* watch = static_cast<MessageWatch*>(data);
    return vouched_by(watch->session->extra_authorities, message, certificate) ? TRUE : FALSE;
}

// Where a failure happened, from the error's domain and code.
HttpFailure failure_of(const GError* error) {
    if (error == nullptr) return HttpFailure::other;
    if (error->domain == G_RESOLVER_ERROR) return HttpFailure::resolve;
    if (error->domain == G_TLS_ERROR) return HttpFailure::tls;
    if (error->domain == SOUP_SESSION_ERROR) {
        const bool unreadable = error->code == SOUP_SESSION_ERROR_PARSING || error->code == SOUP_SESSION_ERROR_ENCODING;
        return unreadable ? HttpFailure::connection : HttpFailure::other;
    }
    if (error->domain != G_IO_ERROR) return HttpFailure::other;
    switch (error->code) {
        case G_IO_ERROR_TIMED_OUT: return HttpFailure::timeout;
        // A proxy that resolves names itself says so in this code.
        case G_IO_ERROR_HOST_NOT_FOUND: return HttpFailure::resolve;
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE: return HttpFailure::connect;
        case G_IO_ERROR_PROXY_FAILED:
        case G_IO_ERROR_PROXY_AUTH_FAILED:
        case G_IO_ERROR_PROXY_NEED_AUTH:
        case G_IO_ERROR_PROXY_NOT_ALLOWED: return HttpFailure::proxy;
        case G_IO_ERROR_CANCELLED: return HttpFailure::other;
        default: return HttpFailure::connection;
    }
}

HttpError error_of(const GError* error, Stop stop) {
    switch (stop) {
        case Stop::connect_timeout: return {HttpErrorKind::timeout, "Connecting took too long", HttpFailure::timeout};
        case Stop::total_timeout: return {HttpErrorKind::timeout, "The request took too long", HttpFailure::timeout};
        case Stop::old_tls:
            return {HttpErrorKind::network, "The server spoke a TLS version older than 1.2", HttpFailure::tls};
        case Stop::too_slow: return {HttpErrorKind::timeout, "The transfer was too slow", HttpFailure::timeout};
        case Stop::untrusted:
            return {HttpErrorKind::network, "The server's certificate is not trusted", HttpFailure::tls};
        case Stop::not_a_server:
            return {HttpErrorKind::network, "The server's certificate is not meant for a server", HttpFailure::tls};
        case Stop::none: break;
    }
    const std::string message = error != nullptr ? error->message : "The request failed";
    const HttpFailure failure = failure_of(error);
    if (failure == HttpFailure::timeout) return {HttpErrorKind::timeout, message, failure};
    // Every other failure after the request was accepted is the network's or the peer's:
    // resolving, connecting, proxy, TLS, or a response that breaks off or cannot be read.
    return {HttpErrorKind::network, message, failure};
}

HttpError aborted() { return {HttpErrorKind::aborted, "Transfer stopped by the receiver", HttpFailure::aborted}; }

bool is_followed_redirect(guint status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpResponseHead head_of(SoupMessage* message) {
    HttpResponseHead head;
    head.status = static_cast<int>(soup_message_get_status(message));
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        head.headers.emplace_back(name, std::string(trim(value)));
    }
    return head;
}

}  // namespace

std::string_view http_failure_name(HttpFailure failure) {
    switch (failure) {
        case HttpFailure::resolve: return "resolve";
        case HttpFailure::connect: return "connect";
        case HttpFailure::proxy: return "proxy";
        case HttpFailure::tls: return "tls";
        case HttpFailure::timeout: return "timeout";
        case HttpFailure::connection: return "connection";
        case HttpFailure::refused: return "refused";
        case HttpFailure::too_large: return "too-large";
        case HttpFailure::aborted: return "aborted";
        case HttpFailure::other: break;
    }
    return "other";
}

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
    GObjectPtr<GProxyResolver> proxy;
    if (!options.no_proxy && options.proxy_url) {
        // A proxy named without a scheme is an HTTP proxy.
        std::string proxy_url = *options.proxy_url;
        if (proxy_url.find("://") == std::string::npos) proxy_url = "http://" + proxy_url;
        GError* raw_error = nullptr;
        GUri* parsed = g_uri_parse(proxy_url.c_str(), G_URI_FLAGS_NONE, &raw_error);
        const GErrorPtr error(raw_error);
        if (parsed == nullptr || g_uri_get_host(parsed) == nullptr || *g_uri_get_host(parsed) == '\0') {
            if (parsed != nullptr) g_uri_unref(parsed);
            return base::fail("Invalid proxy URL: " + std::string(error ? error->message : "it names no host"));
        }
        g_uri_unref(parsed);
        proxy.reset(g_simple_proxy_resolver_new(proxy_url.c_str(), nullptr));
    }

    // The session's I/O timeout is in whole seconds: no data for that long fails the request.
    const auto stall_seconds = std::max<long long>(1, (options.read_timeout.count() + 999) / 1000);
    auto session = std::make_shared<HttpSession>();
    session->session =
        soup_session_new_with_options("user-agent", options.user_agent.c_str(), "timeout",
                                      static_cast<guint>(std::min<long long>(stall_seconds, G_MAXUINT)), nullptr);
    if (options.no_proxy) {
        g_object_set(session->session, "proxy-resolver", nullptr, nullptr);
    } else if (proxy) {
        g_object_set(session->session, "proxy-resolver", proxy.get(), nullptr);
    }
    // Bodies arrive as the server sent them, encoded or not: callers check the encoding
    // themselves, and a signed package is verified byte for byte.
    soup_session_remove_feature_by_type(session->session, SOUP_TYPE_CONTENT_DECODER);
    session->system_ca_file = options.system_ca_file;
    session->extra_ca_file = options.extra_ca_file;
    return HttpClient(std::move(session), std::move(options));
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

namespace {

// Where a request stands on its way through redirects.
class Route {
public:
    Route(std::string url, bool allow_plain_http)
        : url_(std::move(url)), first_origin_(origin_of(url_)), been_on_https_(is_https(url_)),
          allow_plain_http_(allow_plain_http) {}

    const std::string& url() const { return url_; }
    bool send_credentials() const { return send_credentials_; }

    // The refusal of an address this client never fetches, if it is one.
    std::optional<HttpError> refusal_of(const std::string& url) const {
        if (is_https(url) || (allow_plain_http_ && is_http(url))) return std::nullopt;
        return HttpError{HttpErrorKind::other,
                         allow_plain_http_ ? "Only http:// and https:// URLs are allowed: " + url
                                           : "Only https:// URLs are allowed: " + url,
                         HttpFailure::refused};
    }

    // Goes on to where a redirect leads, unless it leads somewhere refused.
    std::optional<HttpError> move_to(std::string next) {
        if (auto refused = refusal_of(next)) return refused;
        if (been_on_https_ && !is_https(next)) {
            return HttpError{HttpErrorKind::other, "A redirect from https:// to http:// is not followed: " + next,
                             HttpFailure::refused};
        }
        // Once a redirect has left the first origin, credentials are not sent again, even
        // should a later redirect come back.
        if (origin_of(next) != first_origin_) send_credentials_ = false;
        been_on_https_ = been_on_https_ || is_https(next);
        url_ = std::move(next);
        return std::nullopt;
    }

private:
    std::string url_;
    const std::string first_origin_;
    bool send_credentials_ = true;
    bool been_on_https_;
    const bool allow_plain_http_;
};

std::optional<HttpError> header_refusal(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        if (!is_header_name(name) || !is_header_value(value)) {
            return HttpError{HttpErrorKind::other, "Invalid request header: " + name, HttpFailure::refused};
        }
    }
    return std::nullopt;
}

// The message for the route's address, with the request's headers (its credentials only
// while the route allows them), the body of a POST, and the watch on its connection.
std::expected<GObjectPtr<SoupMessage>, HttpError> message_for(const Route& route, const HttpRequest& request,
                                                              const std::string_view* body, MessageWatch& watch) {
    GError* raw_error = nullptr;
    GUri* uri = g_uri_parse(route.url().c_str(), kHttpUriFlags, &raw_error);
    if (uri == nullptr) {
        const GErrorPtr error(raw_error);
        return std::unexpected(
            HttpError{HttpErrorKind::other, "Invalid URL: " + std::string(error->message), HttpFailure::refused});
    }
    GObjectPtr<SoupMessage> message(soup_message_new_from_uri(body != nullptr ? "POST" : "GET", uri));
    g_uri_unref(uri);
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
    for (const auto& [name, value] : request.headers) {
        if (!route.send_credentials() && is_credential(name)) continue;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    if (body != nullptr) {
        // The bytes outlive the message: they are the caller's until post() returns.
        GBytes* bytes = g_bytes_new_static(body->data(), body->size());
        soup_message_set_request_body_from_bytes(message.get(), nullptr, bytes);
        g_bytes_unref(bytes);
    }
    g_signal_connect_data(message.get(), "network-event", as_callback(&on_network_event), &watch, nullptr,
                          GConnectFlags{});
    g_signal_connect_data(message.get(), "wrote-headers", as_callback(&on_wrote_headers), &watch, nullptr,
                          GConnectFlags{});
    g_signal_connect_data(message.get(), "wrote-body", as_callback(&on_wrote_body), &watch, nullptr, GConnectFlags{});
    g_signal_connect_data(message.get(), "accept-certificate", as_callback(&on_accept_certificate), &watch, nullptr,
                          GConnectFlags{});
    return message;
}

// Where a redirect answer leads, resolved against the address asked; nothing when the
// answer is not a redirect to follow.
std::expected<std::optional<std::string>, HttpError> redirect_of(SoupMessage* message, const std::string& url,
                                                                 long redirects, long max_redirects) {
    const guint status = soup_message_get_status(message);
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    if (!is_followed_redirect(status) || location == nullptr) return std::nullopt;
    if (redirects >= max_redirects) {
        return std::unexpected(HttpError{HttpErrorKind::other,
                                         "Too many redirects (more than " + std::to_string(max_redirects) + ")",
                                         HttpFailure::refused});
    }
    GError* raw_error = nullptr;
    char* next = g_uri_resolve_relative(url.c_str(), location, kHttpUriFlags, &raw_error);
    if (next == nullptr) {
        const GErrorPtr error(raw_error);
        return std::unexpected(HttpError{
            HttpErrorKind::other, "Invalid redirect address: " + std::string(error->message), HttpFailure::refused});
    }
    std::string resolved = next;
    g_free(next);
    return resolved;
}

HttpError too_big(std::uint64_t limit) {
    return HttpError{HttpErrorKind::other, "Response body exceeds the limit of " + std::to_string(limit) + " bytes",
                     HttpFailure::too_large};
}

// The body's length as the head declares it, when it declares one.
std::optional<std::uint64_t> declared_length_of(SoupMessage* message, int status) {
    SoupMessageHeaders* response_headers = soup_message_get_response_headers(message);
    const bool may_have_body = status != 204 && status != 304;
    if (!may_have_body || soup_message_headers_get_encoding(response_headers) != SOUP_ENCODING_CONTENT_LENGTH) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(soup_message_headers_get_content_length(response_headers));
}

// Hands the body to the sink chunk by chunk, held to the limit, to its declared length and
// to the rate floor.
std::expected<void, HttpError> read_body(GInputStream* stream, std::optional<std::uint64_t> declared_length,
                                         std::uint64_t limit, Deadlines& deadlines, const HttpBodySink& on_body) {
    std::vector<char> buffer(64 * 1024);
    std::uint64_t received = 0;
    for (;;) {
        GError* raw_error = nullptr;
        const gssize read =
            g_input_stream_read(stream, buffer.data(), buffer.size(), deadlines.cancellable(), &raw_error);
        if (read < 0) {
            const GErrorPtr error(raw_error);
            return std::unexpected(error_of(error.get(), deadlines.stopped()));
        }
        if (read == 0) {
            // The TLS library takes a peer's close without its closing message as the
            // end of the data, so a body cut short of its declared length ends
            // quietly; it is an error all the same.
            if (declared_length && received < *declared_length) {
                return std::unexpected(HttpError{HttpErrorKind::network,
                                                 "The connection closed " +
                                                     std::to_string(*declared_length - received) +
                                                     " bytes before the end of the response",
                                                 HttpFailure::connection});
            }
            return {};
        }
        const auto length = static_cast<std::uint64_t>(read);
        if (length > limit - std::min(limit, received)) return std::unexpected(too_big(limit));
        received += length;
        deadlines.moved(length);
        if (!on_body(std::string_view(buffer.data(), static_cast<std::size_t>(read)))) {
            return std::unexpected(aborted());
        }
    }
}

}  // namespace

std::expected<HttpResponseHead, HttpError> HttpClient::perform(const HttpRequest& request, const std::string_view* body,
                                                               const HttpHeadHandler& on_head,
                                                               const HttpBodySink& on_body) const {
    Route route(request.url, options_.allow_plain_http);
    if (auto refused = route.refusal_of(request.url)) return std::unexpected(*refused);
    if (auto refused = header_refusal(request.headers)) return std::unexpected(*refused);

    // A caller that takes a silent wait as long as the read timeout takes a head that long in coming.
    Deadlines deadlines(options_.total_timeout, options_.min_rate_bytes, options_.min_rate_window,
                        std::max(options_.min_rate_window, options_.read_timeout));
    MessageWatch watch{&deadlines, session_.get()};
    const bool follow = body == nullptr && options_.follow_redirects;
    for (long redirects = 0;; ++redirects) {
        auto message = message_for(route, request, body, watch);
        if (!message) return std::unexpected(message.error());
        deadlines.connecting(options_.connect_timeout);
        GError* raw_error = nullptr;
        GObjectPtr<GInputStream> stream(
            soup_session_send(session_->session, message->get(), deadlines.cancellable(), &raw_error));
        if (!stream) {
            const GErrorPtr error(raw_error);
            return std::unexpected(error_of(error.get(), deadlines.stopped()));
        }
        deadlines.head_arrived();

        if (follow) {
            auto next = redirect_of(message->get(), route.url(), redirects, options_.max_redirects);
            if (!next) return std::unexpected(next.error());
            if (*next) {
                if (auto refused = route.move_to(std::move(**next))) return std::unexpected(*refused);
                g_input_stream_close(stream.get(), nullptr, nullptr);
                continue;
            }
        }

        HttpResponseHead head = head_of(message->get());
        const std::optional<std::uint64_t> declared_length = declared_length_of(message->get(), head.status);
        if (declared_length && *declared_length > options_.max_body_bytes) {
            return std::unexpected(too_big(options_.max_body_bytes));
        }
        if (!on_head(head)) return std::unexpected(aborted());
        deadlines.body_started();
        if (auto read = read_body(stream.get(), declared_length, options_.max_body_bytes, deadlines, on_body); !read) {
            return std::unexpected(read.error());
        }
        g_input_stream_close(stream.get(), nullptr, nullptr);
        return head;
    }
}

}  // namespace platform
