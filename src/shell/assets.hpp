#pragma once
// The pages the web views load from "pembly://localhost/<path>?<query>": a
// request path becomes a key into a table of compiled-in files.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace shell {

// Where pages come from: exact, case-sensitive key lookup ("/index.html",
// "/assets/x-1a2b3c4d.js").
class AssetSource {
public:
    virtual ~AssetSource() = default;
    virtual std::optional<std::string> lookup(std::string_view key) const = 0;
};

struct AssetResponse {
    std::string bytes;
    std::string content_type;
};

// Maps a request path to a key, then falls back the way a single-page front
// end expects: key, key + ".html", key + "/index.html", then "/index.html", so
// an unknown route still lands on the page that does the routing.
base::Result<AssetResponse> resolve_asset(const AssetSource& source, std::string_view url_path);

// Content type by file extension (case-insensitive); unknown ones are
// "application/octet-stream".
std::string content_type_for(std::string_view path);

// "%XY" becomes the byte 0xXY; a malformed escape stays as written.
std::string percent_decode(std::string_view text);

}  // namespace shell
