/*
 * Maps the path of a page request to bytes and a content type. The path is cut at the query or
 * fragment, decoded and turned into a key; a short list of candidate keys is then tried in order.
 */
#include "shell/assets.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace shell {
namespace {

// Extensions are lower case without the dot, as content_type_for compares them. Keep the size
// equal to the rows: spare slots would be empty pairs that a path without an extension matches.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kContentTypes{{
    {"html", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"wasm", "application/wasm"},
    {"txt", "text/plain"},
}};

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = base::hex_digit_value(text[i + 1]);
            const int low = base::hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, a slash. The output is not decoded again, so
                // "%2541" becomes "%41".
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

std::string content_type_for(std::string_view path) {
    // The extension of the last path segment only: "/v1.2/app" has none.
    const std::string extension = base::ascii_lower(base::extension_of(path).value_or(""));
    for (const auto& [known, type] : kContentTypes) {
        if (known == extension) return std::string(type);
    }
    return "application/octet-stream";
}

base::Result<AssetResponse> resolve_asset(const AssetSource& source, std::string_view url_path) {
    // Cutting before decoding keeps an escaped "%3F" as part of the path.
    std::string_view raw = url_path.substr(0, url_path.find_first_of("?#"));
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty()) {
        path = "index.html";
    } else if (path.starts_with('/')) {
        path.erase(0, 1);
    }

    const std::string key = "/" + path;
    // "/docs/" tries /docs, /docs.html, /docs/index.html, then /index.html; the failure below
    // needs a source that lacks /index.html too.
    for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (auto bytes = source.lookup(candidate)) {
            // The type follows the key that hit: an unknown "/x.png" answered with /index.html is
            // text/html.
            return AssetResponse{std::move(*bytes), content_type_for(candidate)};
        }
    }
    return base::fail("asset not found: " + path);
}

}  // namespace shell
