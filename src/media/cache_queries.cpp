/*
 * Answers pages from what the cache already holds, without changing it. Readiness combines three
 * sources for each requirement: the file on disk, the version manifest of its folder and the entry
 * in the operation table, which status_name folds into one word. The two parsers turn page JSON
 * into the requirements that query takes. The other queries list the published revisions and merge
 * a pet's known paths from the account and the local settings, each read under its own lock.
 */
#include "media/cache_queries.hpp"

#include "base/guarded.hpp"
#include "core/app_state.hpp"
#include "media/cache_layout.hpp"
#include "media/cache_state.hpp"
#include "media/version_manifest.hpp"
#include "shell/app.hpp"
#include "shell/arguments.hpp"

#include <algorithm>
#include <array>
#include <system_error>

namespace media {
namespace {

namespace fs = std::filesystem;

// Search order of pose_file_state. It holds the same extensions that normalize_image_extension
// accepts; one added there but not here would leave its images reported as missing.
constexpr std::array<std::string_view, 4> kPoseExtensions = {"png", "jpg", "jpeg", "webp"};

// Missing also stands for a path that cannot be examined or is not a regular file.
enum class FileState { Missing, Empty, Present };

// A symbolic link is never a cached file.
FileState file_state(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error || status.type() != fs::file_type::regular) return FileState::Missing;
    // The file can disappear between the two calls; the size query then fails and the answer is
    // Missing.
    const auto size = fs::file_size(path, error);
    if (error) return FileState::Missing;
    return size == 0 ? FileState::Empty : FileState::Present;
}

// A pose image is stored under the extension it was downloaded with; the first
// of the slot's image files that exists answers for it.
FileState pose_file_state(const fs::path& folder, const std::string& slot) {
    for (auto extension : kPoseExtensions) {
        const auto state = file_state(folder / (slot + "." + std::string(extension)));
        // Empty counts as existing, so a zero-byte png ends the search before jpg, jpeg and webp
        // are tried.
        if (state != FileState::Missing) return state;
    }
    return FileState::Missing;
}

// The order of the tests decides the answer, as several can hold at once. Busy comes first because
// file and manifest may be changing meanwhile; the manifest matters only once there is a file with
// content.
std::string_view status_name(const PetCacheOperationEntry* entry, FileState file, const ManifestRead& manifest,
                             const std::string& slot, std::int64_t version) {
    if (entry != nullptr && entry->busy) return "busy";
    if (file == FileState::Missing) return "missing";
    if (file == FileState::Empty) return "empty";
    // Holds for each state other than Loaded, so a file without a usable manifest is never
    // reported as ready.
    if (manifest.state != ManifestState::Loaded) return "manifest_invalid";
    auto recorded = manifest.versions.find(slot);
    // Tests for equality, not for at least: with 5 recorded and 4 required the slot is stale, just
    // as with 3 recorded.
    if (recorded == manifest.versions.end() || recorded->second != version) return "stale";
    // Catches a slot whose file and version both match but which was reported as failing to play;
    // without it the page would be told to use the same file again.
    if (entry != nullptr && entry->repair_requested) return "stale";
    return "ready";
}

}  // namespace

// Accepts an array read by position or an object read by name. Either way the values are converted
// in the order kind, slot, version, and the first that fails gives the error.
base::Result<Requirement> requirement_value(const base::Json& value) {
    Requirement requirement;
    if (value.is_array()) {
        // Must precede the indexing below, which relies on exactly three elements.
        if (value.size() != 3) {
            return base::fail("invalid length " + std::to_string(value.size()) +
                              ", expected struct Requirement with 3 elements");
        }
        auto kind = shell::text_value(value[0]);
        if (!kind) return base::fail(kind.error());
        auto slot = shell::text_value(value[1]);
        if (!slot) return base::fail(slot.error());
        auto version = shell::i64_value(value[2]);
        if (!version) return base::fail(version.error());
        return Requirement{std::move(*kind), std::move(*slot), *version};
    }
    if (!value.is_object()) return base::fail(shell::invalid_type(value, "struct Requirement"));
    // Unknown keys are reported before missing ones: an object with kind, slot and "ver" fails on
    // the unknown field `ver`, not on the absent version.
    for (const auto& [key, member] : value.items()) {
        if (key != "kind" && key != "slot" && key != "version") {
            return base::fail("unknown field `" + key + "`, expected one of `kind`, `slot`, `version`");
        }
    }
    for (const char* key : {"kind", "slot", "version"}) {
        if (!value.contains(key)) return base::fail(std::string("missing field `") + key + "`");
    }
    auto kind = shell::text_value(value["kind"]);
    if (!kind) return base::fail(kind.error());
    auto slot = shell::text_value(value["slot"]);
    if (!slot) return base::fail(slot.error());
    auto version = shell::i64_value(value["version"]);
    if (!version) return base::fail(version.error());
    return Requirement{std::move(*kind), std::move(*slot), *version};
}

// One bad item fails the whole list. An empty or very long list passes here;
// get_pet_asset_readiness applies the limits on its size.
base::Result<std::vector<Requirement>> requirement_list_value(const base::Json& value) {
    if (!value.is_array()) return base::fail(shell::invalid_type(value, "a sequence"));
    std::vector<Requirement> requirements;
    requirements.reserve(value.size());
    for (const auto& item : value) {
        auto requirement = requirement_value(item);
        if (!requirement) return base::fail(requirement.error());
        requirements.push_back(std::move(*requirement));
    }
    return requirements;
}

base::Result<base::Json> get_pet_asset_readiness(const shell::App& app, const std::string& pet_id,
                                                 const std::vector<Requirement>& requirements) {
    if (!validate_path_identifier(pet_id, "pet id")) return base::fail("Invalid pet id");
    auto layout = CacheLayout::for_user();
    if (!layout) return base::fail(layout.error());
    const auto images = layout->generated_images_dir(pet_id);
    const auto videos = layout->keyed_videos_dir(pet_id);
    if (!images || !videos) return base::fail("Invalid pet id");
    // From 1 to 512 requirements are accepted. The cap also bounds the file checks made while the
    // operation table is held.
    if (requirements.empty() || requirements.size() > kMaxReadinessRequirements) {
        return base::fail("Invalid asset readiness request");
    }
    auto cache = app.try_state<MediaCacheState>();
    if (!cache) return base::fail("the media cache is not set up");

    // The table is held across both manifest reads and every evaluation, so no
    // manifest write or busy change of this program lands in the middle.
    auto answer = cache->operations.with_entries([&](const OperationTable::Entries& entries) -> base::Result<base::Json> {
        // Both manifests are read once, whichever kinds are asked for, so all items of a kind are
        // judged against the same versions.
        const ManifestRead image_manifest = read_version_manifest(*images);
        const ManifestRead video_manifest = read_version_manifest(*videos);
        base::Json list = base::Json::array();
        for (const auto& requirement : requirements) {
            // A single bad requirement discards the answers gathered so far; the page gets an
            // error, not a partial list.
            if (!validate_path_identifier(requirement.slot, "slot") || requirement.version < 1) {
                return base::fail("Invalid asset requirement");
            }
            const auto kind = parse_asset_kind(requirement.kind);
            if (!kind) return base::fail("Invalid asset kind");
            const bool pose = *kind == AssetKind::PoseImage;
            const ManifestRead& manifest = pose ? image_manifest : video_manifest;
            // The kind's text goes into the key as given, which works because parse_asset_kind has
            // just matched it exactly.
            auto found = entries.find(operation_key(pet_id, requirement.kind, requirement.slot));
            // Points into the table's own entries, so it must not be kept beyond this callback.
            const PetCacheOperationEntry* entry = found == entries.end() ? nullptr : &found->second;
            const FileState file = pose ? pose_file_state(*images, requirement.slot)
                                        : file_state(*videos / (requirement.slot + ".webm"));
            base::Json item = base::Json::object();
            item["kind"] = requirement.kind;
            item["slot"] = requirement.slot;
            item["version"] = requirement.version;
            auto recorded = manifest.versions.find(requirement.slot);
            // Reported independently of the file: with version 3 recorded and the file gone, the
            // item says localVersion 3 and status missing.
            item["localVersion"] =
                recorded == manifest.versions.end() ? base::Json(nullptr) : base::Json(recorded->second);
            // A slot without a table entry counts as revision 0.
            item["revision"] = entry == nullptr ? 0 : entry->revision;
            item["status"] = status_name(entry, file, manifest, requirement.slot, requirement.version);
            list.push_back(std::move(item));
        }
        return list;
    });
    if (!answer) return base::fail(answer.error());
    return std::move(*answer);
}

base::Result<base::Json> get_pet_asset_cache_revisions(MediaCacheState& cache) {
    auto records = cache.revisions.sorted();
    if (!records) return base::fail(records.error());
    base::Json list = base::Json::array();
    for (const auto& record : *records) list.push_back(to_json(record));
    return list;
}

base::Result<base::Json> get_pet_cached_skill_assets(core::AppState& state, const std::string& pet_id) {
    // The id is only compared here and never becomes a path, so the rule without a length limit is
    // enough.
    if (auto valid = validate_identifier(pet_id, "pet id"); !valid) return base::fail(valid.error());
    std::vector<std::string> images;
    std::vector<std::string> videos;
    {
        // The paths are copied out and this lock is released before the settings lock is taken, so
        // the two are never held together here.
        auto account = state.account_pet_cache.lock();
        if (!account) return base::fail(std::string(base::kPoisonedLock));
        if (**account) {
            const auto& overrides = (**account)->cache.user_pet_overrides;
            if (auto found = overrides.find(pet_id); found != overrides.end()) {
                images = found->second.generated_image_paths;
                videos = found->second.generated_video_paths;
            }
        }
    }
    {
        auto settings = state.settings.lock();
        if (!settings) return base::fail(std::string(base::kPoisonedLock));
        const auto& profiles = (*settings)->pets;
        auto profile = std::find_if(profiles.begin(), profiles.end(), [&](const pets::PetProfile& p) {
            // A profile matches by its local id or, if it has one, by its server id; the search
            // stops at the first match in list order.
            return p.id == pet_id || (p.server_id && *p.server_id == pet_id);
        });
        if (profile != profiles.end()) {
            images.insert(images.end(), profile->generated_image_paths.begin(), profile->generated_image_paths.end());
            videos.insert(videos.end(), profile->generated_video_paths.begin(), profile->generated_video_paths.end());
        }
    }
    for (auto* list : {&images, &videos}) {
        // unique drops only neighbouring repeats, so the sort has to come first: b, a from the
        // account plus a from the profile become a, a, b and then a, b.
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    base::Json out = base::Json::object();
    out["petId"] = pet_id;
    // A pet found in neither place gets two empty lists, not an error.
    out["generatedImagePaths"] = images;
    out["generatedVideoPaths"] = videos;
    return out;
}

}  // namespace media
