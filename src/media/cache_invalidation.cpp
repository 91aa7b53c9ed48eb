/*
 * Checks the request, then takes one cached slot apart in a fixed order while holding the lock of
 * its pet and kind. The slot is marked for repair first, then its files go, then its manifest
 * entry, and last its paths in the account's pet records. Each failing step returns at once, so
 * later steps may rely on the earlier ones having succeeded. Nothing already removed is put back.
 */
#include "media/cache_invalidation.hpp"

#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "media/cache_layout.hpp"
#include "media/cache_state.hpp"
#include "media/version_manifest.hpp"
#include "pets/account_pets.hpp"
#include "pets/user_pet_cache.hpp"
#include "shell/app.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace media {
namespace {

namespace fs = std::filesystem;

// Looks at one folder level and compares stems, so the slot's file goes whatever its extension:
// for slot "idle" both idle.png and idle.webp match, idle-2.png does not. A folder that does not
// exist counts as success.
base::Status delete_files_of_slot(const fs::path& folder, const std::string& slot) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error == std::errc::no_such_file_or_directory) return base::ok();
    if (error) {
        return base::fail("Failed to inspect cached asset directory " + path_text(folder) + ": " + error.message());
    }
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path path = it->path();
        // The manifest records every slot of the folder; it is never one slot's file.
        if (path.filename() == kManifestFileName) continue;
        const auto stem = pets::file_stem_of(path_text(path.filename()));
        if (!stem || *stem != slot) continue;
        std::error_code status_error;
        // The link itself is examined, not its target, so links and subfolders named like the slot
        // stay in place.
        if (fs::symlink_status(path, status_error).type() != fs::file_type::regular) continue;
        std::error_code removed;
        // A file that vanished since it was listed is no error here: remove then returns false and
        // leaves the code clear.
        fs::remove(path, removed);
        if (removed) {
            return base::fail("Failed to invalidate cached asset " + path_text(path) + ": " + removed.message());
        }
    }
    return base::ok();
}

}  // namespace

base::Result<base::Json> invalidate_cached_pet_asset(const shell::App& app, const std::string& pet_id,
                                                     const std::string& kind, const std::string& slot,
                                                     const std::string& reason) {
    if (reason != "media_error") return base::fail("Cache invalidation requires an explicit media error");
    // Ids name folders, so the path rule (with its length limit) applies here too.
    if (auto valid = validate_path_identifier(pet_id, "pet id"); !valid) return base::fail(valid.error());
    if (auto valid = validate_path_identifier(slot, "slot"); !valid) return base::fail(valid.error());
    const auto asset_kind = parse_asset_kind(kind);
    if (!asset_kind) return base::fail("Unknown asset type: " + kind);
    auto layout = CacheLayout::for_user();
    if (!layout) return base::fail(layout.error());
    auto folder = layout->asset_dir(pet_id, *asset_kind);
    if (!folder) return base::fail(folder.error());

    auto state = app.try_state<core::AppState>();
    auto cache = app.try_state<MediaCacheState>();
    if (!state || !cache) return base::fail("the media cache is not set up");

    // Keyed by pet and kind, the same pair that picks the folder, because all slots in it share
    // one manifest that is read, changed and written back below. Held until return.
    auto task_lock = cache->task_locks.lock_for(pet_id, kind);
    if (!task_lock) return base::fail(task_lock.error());
    std::lock_guard holding(**task_lock);

    auto guard = cache->operations.record(pet_id, kind, slot);
    if (!guard) return base::fail(guard.error());
    // Comes before the deletion so that a failure further down still leaves the slot marked;
    // otherwise an intact file with a matching manifest entry could go on being reported as ready.
    if (auto requested = cache->operations.request_repair(pet_id, kind, slot); !requested) {
        return base::fail(requested.error());
    }
    if (auto deleted = delete_files_of_slot(*folder, slot); !deleted) return base::fail(deleted.error());

    AssetVersionManifest versions = load_asset_versions(*folder);
    // erase answers how many entries went; with 0 the manifest has not changed and is not
    // rewritten.
    if (versions.erase(slot) > 0) {
        if (auto written = cache->operations.persist_versions(*folder, versions); !written) {
            return base::fail(written.error());
        }
    }

    bool account_pet = false;
    {
        // The lookup has its own scope so that the account lock is released before
        // clear_account_pet_asset_paths is called with the same state.
        auto account = state->account_pet_cache.lock();
        if (!account) return base::fail(std::string(base::kPoisonedLock));
        if (**account) {
            const auto& pets_list = (**account)->cache.user_pets;
            account_pet = std::any_of(pets_list.begin(), pets_list.end(),
                                      [&](const pets::CachedServerPet& pet) { return pet.server_id == pet_id; });
        }
    }
    if (account_pet) {
        if (auto cleared = pets::clear_account_pet_asset_paths(*state, pet_id, kind, slot); !cleared) {
            return base::fail(cleared.error());
        }
    }
    // Taken last, so the answer is built after the paths were cleared.
    return core::settings_snapshot(*state);
}

}  // namespace media
