/*
 * Lists a pet's media folders, compares the result with the paths stored in the account's cache
 * and with those the page reported, and stores the folder lists where the cache differs. The
 * folders are the authority, and the page's lists are only compared, never stored. Locks are taken
 * in a fixed order: image task, video task, active-pet preference, account cache, settings
 * revision. The last three are released before the snapshot is built and the change is announced,
 * while the task locks last until the function returns.
 */
#include "media/path_reconciliation.hpp"

#include "base/guarded.hpp"
#include "base/text.hpp"
#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "media/account_sync.hpp"
#include "media/cache_failure.hpp"
#include "media/cache_layout.hpp"
#include "media/cache_state.hpp"
#include "pets/account_pets.hpp"
#include "pets/user_pet_cache.hpp"
#include "shell/app.hpp"
#include "shell/arguments.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace media {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReconcileAccountChanged = "Pet cache account changed before reconcile completed.";

// Gives each refusal the same shape, a publish-stage failure record as JSON, so the caller can
// tell cases apart by code.
std::unexpected<base::Json> reject(CacheFailureCode code, std::string message) {
    return std::unexpected(to_json(asset_cache_failure(CacheStage::Publish, code, std::move(message))));
}

// Takes copies so that sorting leaves the callers' lists alone. Order is ignored but repeats
// count: {"b", "a"} equals {"a", "b"}, while {"a", "a"} differs from {"a"}.
bool same_sorted(std::vector<std::string> a, std::vector<std::string> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

}  // namespace

base::Result<std::vector<std::string>> path_list_value(const base::Json& value) {
    if (!value.is_array()) return base::fail(shell::invalid_type(value, "a sequence"));
    std::vector<std::string> paths;
    paths.reserve(value.size());
    // One item that is not text fails the whole list; an empty array gives an empty list.
    for (const auto& item : value) {
        auto text = shell::text_value(item);
        if (!text) return base::fail(text.error());
        paths.push_back(std::move(*text));
    }
    return paths;
}

base::Result<std::vector<std::string>> list_cached_asset_files(const fs::path& folder,
                                                              const std::vector<std::string_view>& extensions) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error == std::errc::no_such_file_or_directory) return std::vector<std::string>();
    if (error) return base::fail("failed to read asset dir " + path_text(folder) + ": " + error.message());
    std::vector<std::string> kept;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;
        const fs::path path = entries->path();
        std::error_code status_error;
        // symlink_status does not follow links, so a link to a good image has the type symlink and
        // is skipped. An entry that disappears during the listing is skipped too instead of
        // failing the call.
        const auto status = fs::symlink_status(path, status_error);
        if (status_error || status.type() != fs::file_type::regular) continue;
        const auto size = fs::file_size(path, status_error);
        if (status_error || size == 0) continue;
        const std::string name = path.filename().string();
        // The last dot decides: "a.b.PNG" has the extension "PNG", while ".png" has its only dot
        // at 0 and is skipped. A staged "x.webm.keying.tmp" counts as "tmp", so an unfinished
        // keying run is not listed as a video.
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) continue;
        const std::string_view extension = std::string_view(name).substr(dot + 1);
        if (std::none_of(extensions.begin(), extensions.end(), [&](std::string_view accepted) {
                return base::same_ignoring_ascii_case(extension, accepted);
            })) {
            continue;
        }
        kept.push_back(path_text(path));
    }
    // Directory order is unspecified; sorting makes the stored lists the same from one run to the
    // next.
    std::sort(kept.begin(), kept.end());
    return kept;
}

std::expected<base::Json, base::Json> reconcile_pet_asset_paths(const shell::App& app,
                                                                std::optional<std::string> account_uid,
                                                                std::string pet_id,
                                                                std::vector<std::string> observed_images,
                                                                std::vector<std::string> observed_videos) {
    auto state = app.try_state<core::AppState>();
    auto cache = app.try_state<MediaCacheState>();
    if (!state || !cache) return reject(CacheFailureCode::Filesystem, "the media cache is not set up");

    std::optional<std::string> uid;
    if (account_uid) {
        auto valid = pets::validate_account_uid(*account_uid);
        if (!valid) return reject(CacheFailureCode::InvalidMetadata, valid.error());
        uid = std::move(*valid);
    }
    // An early check that spares the waiting and listing below. The account can still change while
    // the locks are awaited, so the uid is compared again under the account lock.
    if (auto unchanged = ensure_pet_cache_account_unchanged(*state, uid); !unchanged) {
        return reject(CacheFailureCode::AccountChanged, unchanged.error());
    }
    // The pet id names the folders listed and stored below: it passes the path rule.
    auto layout = CacheLayout::for_user();
    if (!layout) return reject(CacheFailureCode::Filesystem, layout.error());
    auto images_dir = layout->generated_images_dir(pet_id);
    auto videos_dir = layout->keyed_videos_dir(pet_id);
    if (!images_dir || !videos_dir) return reject(CacheFailureCode::InvalidMetadata, images_dir ? videos_dir.error() : images_dir.error());

    auto image_lock = cache->task_locks.lock_for(pet_id, "pose_image");
    if (!image_lock) return reject(CacheFailureCode::Filesystem, image_lock.error());
    auto video_lock = cache->task_locks.lock_for(pet_id, "transition_video");
    if (!video_lock) return reject(CacheFailureCode::Filesystem, video_lock.error());
    // Only this task ever holds both of a pet's locks, and always in this order,
    // so waiting for the second while holding the first cannot deadlock.
    std::lock_guard holding_images(**image_lock);
    // Both guards last until the function returns, so the snapshot, the event and the window sync
    // below still run with them held.
    std::lock_guard holding_videos(**video_lock);

    auto images = list_cached_asset_files(*images_dir, {"png", "jpg", "jpeg", "webp"});
    if (!images) return reject(CacheFailureCode::Filesystem, images.error());
    auto videos = list_cached_asset_files(*videos_dir, {"webm"});
    if (!videos) return reject(CacheFailureCode::Filesystem, videos.error());

    // Held until the decision is stored: a move-in that starts meanwhile waits for it.
    auto preference = hold_active_pet_preference(app);
    if (!preference) return reject(CacheFailureCode::Filesystem, preference.error());
    const std::optional<std::string> preferred = preference->preferred;

    bool active_changed = false;
    bool wrote = false;
    bool pet_found = false;
    bool observed_differs = false;
    std::string signed_in;
    {
        // The account lock is held from the decision to the install, so no other
        // writer of this account's cache lands in between.
        auto account = state->account_pet_cache.lock();
        if (!account) return reject(CacheFailureCode::Filesystem, std::string(base::kPoisonedLock));
        // Refuses when nobody is signed in, when the caller gave no uid, or when another account
        // has taken over, so these folder lists cannot be stored under the wrong account.
        if (!**account || !uid || (**account)->uid != *uid) {
            return reject(CacheFailureCode::AccountChanged, std::string(kReconcileAccountChanged));
        }
        signed_in = (**account)->uid;
        // Edits go to a copy. The live cache stays as it was if the write fails or there proves to
        // be nothing to store.
        pets::UserPetCache copy = (**account)->cache;
        pet_found = std::any_of(copy.user_pets.begin(), copy.user_pets.end(),
                                [&](const pets::CachedServerPet& pet) { return pet.server_id == pet_id; });
        // A pet that is not in this account is no error: there is nothing to bring into line, so
        // the answer is null.
        if (!pet_found) return base::Json(nullptr);

        auto stored = copy.user_pet_overrides.find(pet_id);
        // A pet without an override counts as having two empty lists. With no entry and one image
        // in the folder this is true; with no entry and empty folders it is false.
        const bool stored_differs = stored != copy.user_pet_overrides.end()
                                        ? !(same_sorted(stored->second.generated_image_paths, *images) &&
                                            same_sorted(stored->second.generated_video_paths, *videos))
                                        : !images->empty() || !videos->empty();
        // This alone causes no write. If cache and folder both hold "x.png" but the page reported
        // nothing, the page gets a fresh snapshot and the cache is left untouched.
        observed_differs = !(same_sorted(observed_images, *images) && same_sorted(observed_videos, *videos));

        // Without a stored difference the override is left as it is (no default one is made for nothing).
        if (stored_differs) {
            // try_emplace keeps an existing override, so its other fields survive and only the two
            // path lists are replaced.
            auto& entry = copy.user_pet_overrides.try_emplace(pet_id, pets::default_user_pet_override()).first->second;
            entry.generated_image_paths = *images;
            entry.generated_video_paths = *videos;
        }
        // Recovery is tried only when a preference is present but blank and the cache names no
        // active pet; an absent preference does not count as blank.
        if (preferred && base::trim_unicode_space(*preferred).empty()) {
            if (!copy.active_pet_id) {
                if (!stored_differs) {
                    // Ensures the pet has an override before recovery, as the branch above does
                    // when the lists differ. If recovery then changes nothing, this entry is
                    // dropped along with the copy.
                    copy.user_pet_overrides.try_emplace(pet_id, pets::default_user_pet_override());
                }
                (void)pets::recover_active_user_pet(copy, *preferred);
            }
        }
        active_changed = copy.active_pet_id != (**account)->cache.active_pet_id;
        if (!stored_differs && !active_changed && !observed_differs) return base::Json(nullptr);

        if (stored_differs || active_changed) {
            // The write comes before the install, and what the write hands back becomes the live
            // cache, since the copy has been moved away.
            auto written = pets::write_user_pet_cache(signed_in, std::move(copy));
            if (!written) return reject(CacheFailureCode::Filesystem, written.error());
            auto revision = state->settings_revision.lock();
            if (!revision) return reject(CacheFailureCode::Filesystem, std::string(base::kPoisonedLock));
            // The revision and the cache change while both locks are held, so a reader holding
            // both sees them change together.
            core::bump_settings_revision(**revision);
            (**account)->cache = std::move(*written);
            wrote = true;
        }
    }
    (void)wrote;
    // Events and the window sync wait for the main thread, which may be waiting for this lock.
    preference->move_in_hold.release();
    auto snapshot = core::settings_snapshot(*state);
    if (!snapshot) return reject(CacheFailureCode::Filesystem, snapshot.error());
    // The event and the window sync are for a changed active pet only. Corrected paths reach the
    // page through the returned snapshot.
    if (active_changed) {
        (void)app.emit("settings://changed", *snapshot);
        sync_after_recovered_selection(app);
    }
    return std::move(*snapshot);
}

}  // namespace media
