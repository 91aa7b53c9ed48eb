#pragma once
// What a pet asset download tells the pages while it runs. Three events, sent
// to every window, best effort:
//   "pet-assets://cache-change"   a download started / its file is in place
//   "pet-assets://cache-progress" each stage started / succeeded
//   "pet-assets://cache-updated"  media pages may show was replaced
// A failure is the command's rejection, never an event.
#include "base/json.hpp"
#include "media/cache_failure.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace media {

inline constexpr std::string_view kCacheChangeEvent = "pet-assets://cache-change";
inline constexpr std::string_view kCacheProgressEvent = "pet-assets://cache-progress";
inline constexpr std::string_view kCacheUpdatedEvent = "pet-assets://cache-updated";

enum class DownloadReason {
    FirstDownload,
    VersionChanged,
    FileMissing,
    FileEmpty,
    ManifestMissing,
    ManifestCorrupt,
    ManifestUnreadable,
    VersionUnrecorded,
    MediaErrorRepair,
};
std::string_view download_reason_name(DownloadReason reason);

enum class ProgressStatus { Started, Succeeded };

enum class ChangePhase { DownloadStarted, Published };

struct PetAssetCacheChange {
    std::string pet_id;
    std::string kind;
    std::string slot;
    std::string operation_id;
    std::optional<std::int64_t> previous_version;
    std::int64_t version = 0;
    DownloadReason reason = DownloadReason::FirstDownload;
    std::uint64_t revision_before = 0;
    std::uint64_t revision_after = 0;
    ChangePhase phase = ChangePhase::DownloadStarted;
    bool manifest_persisted = false;
};

base::Json to_json(const PetAssetCacheChange& change);

struct ProgressSubject {
    std::string pet_id;
    std::string kind;
    std::string operation_id;
    std::string slot;
    std::int64_t version = 0;
};

base::Json progress_json(const ProgressSubject& subject, CacheStage stage, ProgressStatus status);

void emit_cache_change(const shell::App& app, const PetAssetCacheChange& change);
void emit_pet_asset_progress(const shell::App& app, const ProgressSubject& subject, CacheStage stage,
                             ProgressStatus status);

}  // namespace media
