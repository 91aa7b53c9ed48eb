/*
 * Produces the portrait framing as JSON from a PNG that is either read from the shipped folder or
 * downloaded. A URL goes through parse_absolute_url and validate_portrait_url before
 * download_portrait opens a connection, and the bytes from both sources end in
 * analyze_portrait_png. The app-level function only gathers the places and the trusted origin,
 * then hands over to analyze_certificate_portrait_in, which holds the decisions. A missing shipped
 * folder is carried along as an error and reported only if that folder is needed.
 */
#include "media/certificate_portrait.hpp"

#include "base/text.hpp"
#include "context/endpoints.hpp"
#include "media/cache_layout.hpp"
#include "platform/folders.hpp"
#include "platform/http_client.hpp"
#include "shell/app.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

namespace media {
namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Also decides which schemes parse_absolute_url reads a host for: a scheme without a port here is
// returned with its scheme alone.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool special_scheme(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// One pass only. "%2E" gives 2 * 16 + 14 = 46, a dot, while "%252E" gives the text "%2E" and is
// not decoded again; parse_host then refuses it for the '%' left over. A malformed escape is
// copied unchanged.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "%4" at the very end is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && base::hex_digit_value(text[i + 1]) >= 0 &&
            base::hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(base::hex_digit_value(text[i + 1]) * 16 + base::hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A domain as a browser keeps it: percent-decoded, ASCII lower-cased, and free
// of the characters no host may hold.
base::Result<std::string> parse_host(std::string_view text) {
    if (text.empty()) return base::fail("empty host");
    // A bracketed address skips percent-decoding and keeps its brackets, so an origin parsed by
    // the same function compares equal to it.
    if (text.front() == '[') {
        if (text.back() != ']') return base::fail("invalid IPv6 address");
        std::string host(1, '[');
        for (char c : text.substr(1, text.size() - 2)) {
            if (!(base::hex_digit_value(c) >= 0 || c == ':' || c == '.')) return base::fail("invalid IPv6 address");
            host += base::ascii_lower(c);
        }
        return host + "]";
    }
    // Decoding comes before the character check, so an encoded delimiter is judged as what it
    // stands for: "a%2Fb" becomes "a/b" and is refused.
    const std::string decoded = percent_decode(text);
    std::string host;
    for (char c : decoded) {
        // Plain char may be signed; without the cast a byte such as 0xC3 could be negative and
        // slip past the test for 0x80 and above.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) return base::fail("invalid international domain name");
        static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
        if (byte <= 0x20 || byte == 0x7F || kForbidden.find(c) != std::string_view::npos) {
            return base::fail("invalid domain character");
        }
        host += base::ascii_lower(c);
    }
    if (host.empty()) return base::fail("empty host");
    return host;
}

// Searched from front to back by status_with_reason, so the order has no effect and 425 is found
// at the end as well as anywhere else.
constexpr std::pair<int, std::string_view> kReasons[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
    {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
    {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
    {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
    {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
    {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
    {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
    {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
    {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
    {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
    {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
    {425, "Too Early"},
};

// Streams the body into memory through two callbacks. Either one can stop the transfer by
// returning a failure, after putting the text meant for the caller into refusal.
base::Result<std::string> download_portrait(const PortraitPlaces& places, const std::string& url) {
    platform::HttpClientOptions options;
    options.connect_timeout = places.connect_timeout;
    options.total_timeout = places.total_timeout;
    options.read_timeout = places.total_timeout;
    // Only the given URL was checked against the trusted origin, and a redirect could lead to
    // another host. A 302 therefore reaches on_head as an ordinary status and is refused there as
    // "302 Found".
    options.follow_redirects = false;
    options.extra_ca_file = places.extra_ca_file;
    // Our own limit answers first, with its own message.
    options.max_body_bytes = kPortraitByteLimit * 2;
    auto client = platform::HttpClient::create(options);
    if (!client) return base::fail("Failed to initialize portrait HTTP client: " + client.error());

    // Kept apart from the client's own error so that the exact message survives, whatever the
    // client reports for a stopped transfer.
    std::optional<std::string> refusal;
    bool head_seen = false;
    std::string body;
    auto on_head = [&](const platform::HttpResponseHead& head) -> base::Status {
        head_seen = true;
        if (head.status < 200 || head.status > 299) {
            refusal = "Failed to download companion portrait (" + status_with_reason(head.status) + ")";
        } else if (const auto declared = head.content_length(); declared && *declared > kPortraitByteLimit) {
            refusal = portrait_size_message();
        } else if (declared) {
            // The branch above has turned away larger declared sizes, so a header cannot make this
            // reserve more than the limit.
            body.reserve(static_cast<std::size_t>(*declared));
        }
        return refusal ? base::fail(*refusal) : base::ok();
    };
    auto on_body = [&](std::string_view chunk) -> base::Status {
        // The declared length may be absent or wrong, so the real bytes are counted too. The body
        // never grows past the limit, so the subtraction cannot wrap. With a limit of 100 and 90
        // bytes held, a chunk of 10 is taken and one of 11 is refused.
        if (chunk.size() > kPortraitByteLimit - body.size()) {
            refusal = portrait_size_message();
            return base::fail(*refusal);
        }
        body.append(chunk);
        return base::ok();
    };
    auto got = client->get(platform::HttpRequest{url, {}}, on_head, on_body);
    // Must come before the check of got: a transfer stopped by a callback should answer with the
    // callback's message, not with a transport error.
    if (refusal) return base::fail(*refusal);
    if (!got) {
        // Whether a response head arrived tells a failed connection or request from a body that
        // broke off.
        return base::fail((head_seen ? "Failed to read companion portrait: " : "Failed to download companion portrait: ") +
                          got.error().message);
    }
    return body;
}

}  // namespace

base::Result<ParsedUrl> parse_absolute_url(std::string_view text) {
    // Leading and trailing C0 controls and spaces are dropped; tabs and line breaks anywhere.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string input;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    }

    ParsedUrl url;
    std::size_t at = 0;
    if (input.empty() || !ascii_alpha(input[0])) return base::fail("relative URL without a base");
    while (at < input.size() && (ascii_alpha(input[at]) || ascii_digit(input[at]) || input[at] == '+' ||
                                 input[at] == '-' || input[at] == '.')) {
        url.scheme += base::ascii_lower(input[at]);
        ++at;
    }
    if (at >= input.size() || input[at] != ':') return base::fail("relative URL without a base");
    ++at;
    if (!special_scheme(url.scheme)) return url;  // opaque: no host to speak of
    if (url.scheme == "file") return url;

    // Special schemes read any run of slashes (either kind) before the authority.
    while (at < input.size() && (input[at] == '/' || input[at] == '\\')) ++at;
    // A backslash ends the authority just as a slash does, in line with how the slashes before it
    // are read.
    const std::size_t end = input.find_first_of("/\\?#", at);
    std::string_view authority = std::string_view(input).substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The last '@' separates user info from host, so "a@b@host" has the user name "a@b" and the
    // host "host". Splitting at the first would give a wrong host to the trust check.
    if (const std::size_t sign = authority.rfind('@'); sign != std::string_view::npos) {
        const std::string_view info = authority.substr(0, sign);
        const std::size_t colon = info.find(':');
        url.username = std::string(info.substr(0, colon));
        if (colon != std::string_view::npos) url.password = std::string(info.substr(colon + 1));
        // An empty password counts as none, so "user:@host" differs from "user@host" in no field.
        if (url.password && url.password->empty()) url.password.reset();
        authority.remove_prefix(sign + 1);
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    // Colons inside an IPv6 address are not port separators. In "[::1]:8443" the last colon
    // follows the bracket and starts the port; in "[::1]" it comes before the bracket, and the
    // whole text is the host.
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host_text = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
    }
    auto host = parse_host(host_text);
    if (!host) return base::fail(host.error());
    url.host = *host;
    url.port = default_port(url.scheme);
    // "host:" with nothing after the colon keeps the scheme's default port.
    if (port_text && !port_text->empty()) {
        if (!std::all_of(port_text->begin(), port_text->end(), ascii_digit)) return base::fail("invalid port number");
        // Wider than a port, so 70000 is read in full and fails the range test; a number too big
        // even for 32 bits comes back as an error code.
        std::uint32_t port = 0;
        const auto [ptr, error] = std::from_chars(port_text->data(), port_text->data() + port_text->size(), port);
        if (error != std::errc() || port > 65535) return base::fail("invalid port number");
        url.port = static_cast<std::uint16_t>(port);
    }
    return url;
}

base::Result<ParsedUrl> validate_portrait_url(std::string_view text, const TrustedPortraitOrigin& origin) {
    auto url = parse_absolute_url(text);
    if (!url) return base::fail("Invalid companion portrait URL: " + url.error());
    const bool trusted = url->scheme == "https" && url->host == origin.host && url->port == origin.port &&
                         url->username.empty() && !url->password;
    if (!trusted) return base::fail("Companion portrait URL is not trusted");
    return url;
}

std::string status_with_reason(int status) {
    for (const auto& [code, reason] : kReasons) {
        if (code == status) return std::to_string(status) + " " + std::string(reason);
    }
    return std::to_string(status) + " <unknown status code>";
}

// The shipped folder wins when both sources are given, and the URL is then not looked at.
base::Result<base::Json> analyze_certificate_portrait_in(const PortraitPlaces& places, const std::string& companion_id,
                                                         const std::optional<std::string>& resource_dir,
                                                         const std::optional<std::string>& url) {
    // The id becomes a folder name in the path below, so it is checked before either source is
    // touched.
    if (auto valid = validate_identifier(companion_id, "companion id"); !valid) return base::fail(valid.error());
    std::string bytes;
    if (resource_dir) {
        if (*resource_dir != "companions" && *resource_dir != "companions-staging") {
            return base::fail("Invalid companion resource directory: " + *resource_dir);
        }
        // Checked only on this branch, so a download still works when the shipped folder cannot be
        // found.
        if (!places.resource_dir) return base::fail(places.resource_dir.error());
        // Both names read the shipped "companions" folder.
        auto read = read_portrait_file(*places.resource_dir / "companions" / companion_id / "standing.png");
        if (!read) return base::fail(read.error());
        bytes = std::move(*read);
    } else if (url) {
        if (auto valid = validate_portrait_url(*url, places.origin); !valid) return base::fail(valid.error());
        auto downloaded = download_portrait(places, *url);
        if (!downloaded) return base::fail(downloaded.error());
        bytes = std::move(*downloaded);
    } else {
        return base::Json(nullptr);
    }
    auto analysis = analyze_portrait_png(std::move(bytes));
    if (!analysis) return base::fail(analysis.error());
    // An analysis that succeeds without a framing also answers null, the same as a call with
    // neither source.
    return *analysis ? to_json(**analysis) : base::Json(nullptr);
}

base::Result<base::Json> analyze_certificate_portrait(const shell::App& app, const std::string& companion_id,
                                                      const std::optional<std::string>& resource_dir,
                                                      const std::optional<std::string>& url) {
    PortraitPlaces places;
    if (auto folder = platform::resource_dir()) {
        places.resource_dir = *folder;
    } else {
        places.resource_dir = base::fail("unknown path");
    }
    const auto endpoints = context::service_endpoints(app);
    // If the storage endpoint does not parse, the origin keeps its empty host. An https URL
    // without a host is refused by the parser, so no URL is then trusted and only shipped
    // portraits work.
    if (auto storage = parse_absolute_url(endpoints.storage)) {
        places.origin = {storage->host, storage->port.value_or(443)};
    }
    places.extra_ca_file = endpoints.ca_file;
    return analyze_certificate_portrait_in(places, companion_id, resource_dir, url);
}

}  // namespace media
