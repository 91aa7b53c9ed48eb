#pragma once
// The certificate card's portrait framing: the shipped standing portrait of a
// companion, or one downloaded from the cloud storage host, measured by
// analyze_portrait_png. The answer is null when no framing applies.
#include "base/json.hpp"
#include "base/result.hpp"
#include "media/portrait_analysis.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace shell {
class App;
}

namespace media {

// An absolute URL as far as the trust check needs it, normalised the way a
// browser reads it (scheme and host lower-cased, default port filled in).
struct ParsedUrl {
    std::string scheme;
    std::string username;
    std::optional<std::string> password;
    std::string host;
    // The explicit port, else the scheme's default, else none.
    std::optional<std::uint16_t> port;
};

// Parses an absolute URL; the error is the parser's description.
base::Result<ParsedUrl> parse_absolute_url(std::string_view text);

// Where portraits may come from: https on one host and port, no user info.
struct TrustedPortraitOrigin {
    std::string host;
    std::uint16_t port = 443;
};

// "Invalid companion portrait URL: <reason>" or "Companion portrait URL is not trusted".
base::Result<ParsedUrl> validate_portrait_url(std::string_view text, const TrustedPortraitOrigin& origin);

// "<code> <reason phrase>", or "<code> <unknown status code>".
std::string status_with_reason(int status);

// What the command reads besides its arguments; the app's own in the program.
struct PortraitPlaces {
    // The folder of the shipped files; an error text when it cannot be found.
    base::Result<std::filesystem::path> resource_dir = base::fail("unknown path");
    TrustedPortraitOrigin origin;
    // A CA bundle trusted beside the system's (tests' local server).
    std::optional<std::filesystem::path> extra_ca_file;
    std::chrono::milliseconds connect_timeout{2000};
    std::chrono::milliseconds total_timeout{5000};
};

// The command body with its places given. `resource_dir` names the shipped
// folder ("companions" or "companions-staging", both read "companions");
// without it `url` is downloaded; with neither the answer is null.
base::Result<base::Json> analyze_certificate_portrait_in(const PortraitPlaces& places, const std::string& companion_id,
                                                         const std::optional<std::string>& resource_dir,
                                                         const std::optional<std::string>& url);

// The command `analyze_certificate_portrait`: blocking work (file, network,
// decoding), for the blocking pool. The trusted origin is the host and port
// of the app's cloud storage endpoint.
base::Result<base::Json> analyze_certificate_portrait(const shell::App& app, const std::string& companion_id,
                                                      const std::optional<std::string>& resource_dir,
                                                      const std::optional<std::string>& url);

}  // namespace media
