#include "context/page_policy.hpp"

#include <algorithm>
#include <cctype>

#include "base/text.hpp"

namespace context {

std::optional<std::string> url_origin(std::string_view url) {
    const auto separator = url.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    const std::string scheme = base::ascii_lower(url.substr(0, separator));
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return std::nullopt;
    std::string_view rest = url.substr(separator + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.empty() || rest.find('@') != std::string_view::npos) return std::nullopt;
    const std::string authority = base::ascii_lower(rest);
    const bool plain = std::ranges::all_of(authority, [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
    if (!plain || authority.front() == ':' || authority.front() == '.') return std::nullopt;
    return scheme + "://" + authority;
}

std::vector<std::string> built_in_page_connect_origins() {
    std::vector<std::string> origins;
    for (std::string_view url : {std::string_view(PEMBLY_SERVICE_BASE_URL), std::string_view(PEMBLY_DEVICE_RELAY_URL)}) {
        if (auto origin = url_origin(url); origin && std::ranges::find(origins, *origin) == origins.end()) {
            origins.push_back(*origin);
        }
    }
    return origins;
}

std::string page_content_security_policy(std::span<const std::string_view> script_hashes,
                                         std::span<const std::string> connect_origins) {
    std::string scripts = "script-src 'self'";
    for (auto hash : script_hashes) {
        scripts += ' ';
        scripts += hash;
    }
    // The pet video is read through the asset scheme and played from a blob: the media player
    // streams only from network and blob addresses.
    std::string connect = "connect-src 'self' asset:";
    for (const auto& origin : connect_origins) {
        // Only what url_origin makes may go into the policy.
        if (url_origin(origin) != origin) continue;
        connect += ' ';
        connect += origin;
    }
    // Local media come through the asset scheme; styles may be set from scripts.
    return "default-src 'self'; " + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data: blob:; media-src 'self' asset: blob:; "
           "font-src 'self' data:; " + connect + "; object-src 'none'; base-uri 'none'; frame-src 'none'; "
           "form-action 'none'";
}

std::string report_page_content_security_policy() {
    // A report's downloads may be blob: addresses its scripts made; the frame reads them.
    return "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob:; media-src 'self' data: blob:; font-src 'self' data:; "
           "connect-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";
}

}  // namespace context
