#pragma once
// The per-user cache that update packages are downloaded into. A download that
// breaks off continues from where it stopped on the next call (Range +
// If-Range against the stored strong ETag), and a package that was already
// fetched and verified is verified again instead of fetched again.
//
// Entry folder files: "payload.part" (bytes received so far), "partial.json"
// (the PartialMetadata of the response payload.part belongs to) and
// "payload.bin" (the complete, verified package).
#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/http_client.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace updates {

inline constexpr std::string_view kUpdateCacheFolder = "updater-v1";
inline constexpr std::string_view kPayloadPartFile = "payload.part";
inline constexpr std::string_view kPartialMetadataFile = "partial.json";
inline constexpr std::string_view kPayloadFile = "payload.bin";
inline constexpr std::uint64_t kDefaultMaxUpdatePackageBytes = std::uint64_t{512} << 20;

// SHA-256 (64 lowercase hex digits) of the compact JSON array
// [version, target, "x86_64", signature, public key].
std::string update_cache_key(std::string_view version, std::string_view target, std::string_view signature_text,
                             std::string_view public_key_text);

// platform::local_data_dir() / "updater-v1"; nothing is created.
base::Result<std::filesystem::path> update_cache_root();

// Deletes partial.json and then payload.part; failures (a missing file too) are ignored.
void remove_partial_download(const std::filesystem::path& entry_folder);

struct PartialMetadata {
    std::optional<std::string> etag;  // strong tag, with its double quotes
    std::optional<std::uint64_t> total;
    bool operator==(const PartialMetadata&) const = default;
};

// Absent when the file cannot be read, is malformed, repeats a key or carries a
// value of the wrong type. Missing keys count as null, unknown keys are
// ignored, and a two-element array [etag, total] is accepted too.
std::optional<PartialMetadata> read_partial_metadata(const std::filesystem::path& file);
// {"etag":...,"total":...}, compact, keys in this order.
std::string partial_metadata_json(const PartialMetadata& metadata);

// The value when every byte is a tab or visible ASCII (0x20..0x7E).
std::optional<std::string> printable_header_value(std::string_view value);

struct ContentRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t total = 0;
    bool operator==(const ContentRange&) const = default;
};
// "bytes <start>-<end>/<total>" with start <= end < total; "*" is refused.
std::optional<ContentRange> parse_content_range(std::string_view value);

// "404 Not Found"; a code without a standard phrase is followed by "<unknown status code>".
std::string http_status_text(int status);

// "Operation timed out", "Network request failed", or the client's own description.
std::string update_download_error_text(const platform::HttpError& error);

// Receives each UpdateProgress message: {"phase":"downloading","downloaded":N,"total":T|null}
// or {"phase":"verifying"}. Delivery failures are the sink's own business.
using UpdateProgressSink = std::function<void(base::Json)>;

struct UpdateDownloadLimits {
    // A package larger than this is refused whether or not the server declares its size.
    std::uint64_t max_package_bytes = kDefaultMaxUpdatePackageBytes;
};

// Downloads (or continues downloading) the package into `entry_folder` and
// verifies it against the minisign signature and public key (both Base64
// texts of the minisign files). Answers the path of the verified payload.bin;
// the package is verified by streaming, never held in memory here. Blocking:
// run it on the blocking pool. At most one call per entry folder at a time.
base::Result<std::filesystem::path> download_update_payload(const platform::HttpClient& client, std::string_view url,
                                                            const platform::HttpHeaders& request_headers,
                                                            const std::filesystem::path& entry_folder,
                                                            std::string_view signature_text,
                                                            std::string_view public_key_text,
                                                            const UpdateProgressSink& progress,
                                                            UpdateDownloadLimits limits = {});

}  // namespace updates
