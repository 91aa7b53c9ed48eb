#pragma once
// Fetching one media file from a page-given address into a staged file: http
// and https only (redirects too, at most five), certificates always verified,
// the body streamed to disk under a size cap. The caller names the failure in
// its own words and publishes the staged file by renaming it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace media {

enum class FetchFailureKind {
    Client,    // the HTTP client could not be built
    Request,   // nothing usable came back: no connection, TLS, timeout, a refused address
    Status,    // the answer's status is outside 200 to 299
    Body,      // reading the body failed (a timeout included)
    TooLarge,  // the body is over the cap
    Empty,     // the body has no bytes
    File,      // the staged file could not be written
};

struct FetchFailure {
    FetchFailureKind kind = FetchFailureKind::Request;
    std::string detail;  // the client's or the system's text
    int status = 0;      // for Status
    std::uint64_t cap = 0;  // for TooLarge
};

struct FetchOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{120'000};
    std::uint64_t max_bytes = std::uint64_t{256} << 20;
    bool allow_plain_http = true;
    std::optional<std::filesystem::path> extra_ca_file;
};

// GETs `url` into `staged` (created or truncated). On failure `staged` is removed.
std::expected<void, FetchFailure> fetch_to_file(const std::string& url, const std::filesystem::path& staged,
                                                const FetchOptions& options);

// A clip ffmpeg may be given: an ISO media file ("ftyp" at byte 4). Anything
// else is refused before keying (an HLS playlist named .mp4 would make ffmpeg
// fetch its segments from wherever the playlist says).
bool looks_like_iso_media(const std::filesystem::path& path);

}  // namespace media
