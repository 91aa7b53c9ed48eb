#pragma once
// Bringing one cloud pet asset (a pose image or a green-screen transition
// video) into the pet's media folder: skip it when the cached copy is current,
// else download it, key a video to a transparent WebM, publish it by rename,
// record its version, tell the pages, and list it in the account pet's paths.
#include "base/json.hpp"
#include "media/cache_failure.hpp"
#include "media/cache_layout.hpp"
#include "media/keying.hpp"
#include "media/remote_file.hpp"
#include "media/version_manifest.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace shell {
class App;
}

namespace media {

struct MediaCacheState;

struct CacheAssetRequest {
    std::optional<std::string> account_uid;
    std::string pet_id;
    std::string url;
    std::string kind;
    std::string operation_id;
    std::string slot;
    std::string extension;
    std::int64_t version = 0;
};

// The settings snapshot once the asset is current, or the failure record.
std::expected<base::Json, PetAssetCacheFailure> cache_pet_asset(const shell::App& app,
                                                                const CacheAssetRequest& request);

// The command body: the failure record is the rejection value.
std::expected<base::Json, base::Json> cache_remote_pet_asset(const shell::App& app,
                                                             std::optional<std::string> account_uid,
                                                             std::string pet_id, std::string url, std::string kind,
                                                             std::string operation_id, std::string slot,
                                                             std::string extension, std::int64_t version);

// A regular file (a symbolic link never counts) of at least one byte.
bool is_nonempty_file(const std::filesystem::path& path);

// The limits of a download of `kind` (the video cap for clips) as the cache's
// `limits` give them, with the service's certificate when none is set.
FetchOptions download_fetch_options(const shell::App& app, MediaCacheState& cache, AssetKind kind);

// Keys a downloaded green-screen clip into `output` with the application's keying
// service once it reads as an MP4 or MOV file; the staged download goes either way.
std::expected<void, KeyingFailure> key_downloaded_clip(const shell::App& app, const std::filesystem::path& staged,
                                                       const std::filesystem::path& output);

enum class DownloadReason;
DownloadReason choose_download_reason(const std::filesystem::path& final_file, ManifestState state,
                                      std::optional<std::int64_t> recorded, std::int64_t requested, bool listed);

}  // namespace media
