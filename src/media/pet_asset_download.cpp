/*
 * Brings one pet asset into its cache folder and tells the rest of the application about it.
 * cache_pet_asset drives the flow: it checks the request, takes a lock for the pet and kind, and
 * compares file, manifest and requested version. It answers early when nothing needs fetching.
 * Otherwise the download lands in a staged file, which is keyed or moved into the slot's place.
 * After that come the version manifest, the cache revision, the account's path list and the
 * events, in that order, so listeners hear of a file that is already on disk. Failures travel back
 * as a stage, a code and a message.
 */
#include "media/pet_asset_download.hpp"

#include "base/atomic_file.hpp"
#include "context/endpoints.hpp"
#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "media/account_sync.hpp"
#include "media/cache_events.hpp"
#include "media/cache_state.hpp"
#include "media/keying.hpp"
#include "media/remote_file.hpp"
#include "pets/user_pet_cache.hpp"
#include "shell/app.hpp"
#include "updates/update_cache.hpp"

#include <array>
#include <fstream>
#include <mutex>
#include <system_error>

namespace media {
namespace {

namespace fs = std::filesystem;
using Failure = PetAssetCacheFailure;
using Outcome = std::expected<base::Json, Failure>;

std::unexpected<Failure> fail(CacheStage stage, CacheFailureCode code, std::string message) {
    return std::unexpected(asset_cache_failure(stage, code, std::move(message)));
}

std::unexpected<Failure> fail_publish(CacheFailureCode code, std::string message) {
    return fail(CacheStage::Publish, code, std::move(message));
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}


// Other files of the slot (an older extension) go once the new one is in place;
// the manifest never counts as a slot's file.
void remove_other_files_of_slot(const fs::path& folder, const fs::path& keep, std::string_view slot) {
    // Clean-up is best effort: a folder that cannot be listed ends it silently, because the new
    // file is already in place and a leftover does not undo that.
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    for (const auto& entry : entries) {
        const fs::path& path = entry.path();
        // Paths are compared as written, not resolved, so `keep` has to be spelled with the same
        // folder prefix as `folder`.
        if (path == keep || path.filename() == kManifestFileName) continue;
        const auto stem = pets::file_stem_of(path_text(path.filename()));
        if (!stem || *stem != slot) continue;
        std::error_code status_error;
        // The status is read without following links, so folders and symbolic links that share the
        // slot's stem stay where they are.
        if (fs::symlink_status(path, status_error).type() != fs::file_type::regular) continue;
        remove_quietly(path);
    }
}

// Maps a fetch failure to the failure record callers see. Network and HTTP trouble belongs to the
// Download stage, while a local file error takes `file_stage`, the later stage that would have
// used the staged file.
Failure download_failure(const FetchFailure& failure, CacheStage file_stage) {
    switch (failure.kind) {
        case FetchFailureKind::Client:
            return asset_cache_failure(CacheStage::Download, CacheFailureCode::Network,
                                       "Failed to create cloud asset client: " + failure.detail);
        case FetchFailureKind::Request:
            return asset_cache_failure(CacheStage::Download, CacheFailureCode::Network,
                                       "Failed to download cloud asset: " + failure.detail);
        case FetchFailureKind::Status:
            return asset_cache_failure(CacheStage::Download, CacheFailureCode::Http,
                                       "Failed to download cloud asset (" + updates::http_status_text(failure.status) + ")");
        case FetchFailureKind::Body:
            return asset_cache_failure(CacheStage::Download, CacheFailureCode::Network,
                                       "Failed to read cloud asset: " + failure.detail);
        case FetchFailureKind::TooLarge:
            return asset_cache_failure(CacheStage::Download, CacheFailureCode::Network,
                                       "Failed to read cloud asset: response body exceeds " +
                                           std::to_string(failure.cap) + " bytes");
        case FetchFailureKind::Empty:
            return asset_cache_failure(CacheStage::Download, CacheFailureCode::Network,
                                       "Failed to read cloud asset: response body was empty");
        case FetchFailureKind::File:
            return asset_cache_failure(file_stage, CacheFailureCode::Filesystem, failure.detail);
    }
    // Reached for a kind value outside the cases above; it keeps the function returning a usable
    // record.
    return asset_cache_failure(CacheStage::Download, CacheFailureCode::Network, failure.detail);
}


}  // namespace

FetchOptions download_fetch_options(const shell::App& app, MediaCacheState& cache, AssetKind kind) {
    DownloadLimits limits;
    // The settings are copied and the lock is released at the end of this statement, so it is not
    // held while the endpoints are read or the download runs. If the lock cannot be had, the
    // defaults of DownloadLimits apply.
    if (auto held = cache.limits.lock()) limits = **held;
    FetchOptions options;
    options.connect_timeout = limits.connect_timeout;
    options.total_timeout = limits.total_timeout;
    options.max_bytes = kind == AssetKind::TransitionVideo ? limits.max_video_bytes : limits.max_image_bytes;
    options.allow_plain_http = limits.allow_plain_http;
    options.extra_ca_file = limits.extra_ca_file ? limits.extra_ca_file : context::service_endpoints(app).ca_file;
    return options;
}

std::expected<void, KeyingFailure> key_downloaded_clip(const shell::App& app, const fs::path& staged,
                                                       const fs::path& output) {
    // A default-constructed value means success, so each branch below has to assign its own
    // outcome.
    std::expected<void, KeyingFailure> keyed;
    // The container is checked before the service is looked up, so a file of the wrong type is
    // reported as such even when keying is unavailable.
    if (!looks_like_iso_media(staged)) {
        keyed = std::unexpected(KeyingFailure{"the downloaded clip is not an MP4 or MOV file", std::nullopt});
    } else if (auto keying = app.try_state<KeyingService>(); !keying || !keying->key) {
        keyed = std::unexpected(KeyingFailure{"green-screen keying is not available", std::nullopt});
    } else {
        keyed = keying->key(staged, output);
    }
    // The three branches meet here instead of returning early, which is what guarantees the staged
    // clip goes after a refusal or a failed keying too.
    remove_quietly(staged);
    return keyed;
}

// Answers false for every error as well, including a file that vanishes between the status and the
// size query, so callers need no separate error path.
bool is_nonempty_file(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error || status.type() != fs::file_type::regular) return false;
    const auto size = fs::file_size(path, error);
    return !error && size > 0;
}

// Explains why a download is needed, looking at the disk first, then at the manifest's state, then
// at the versions. A missing file therefore wins over a corrupt manifest. With a good file and a
// loaded manifest, recorded 3 against requested 4 gives VersionChanged, and no recorded number
// gives VersionUnrecorded.
DownloadReason choose_download_reason(const fs::path& final_file, ManifestState state,
                                      std::optional<std::int64_t> recorded, std::int64_t requested, bool listed) {
    std::error_code error;
    // A symbolic link is never a cached file: it reads as missing, as everywhere else.
    const auto status = fs::symlink_status(final_file, error);
    if (error || status.type() == fs::file_type::not_found) {
        // A first download needs all three signs of absence. If the account already lists the
        // path, or a manifest exists, the file was expected and counts as missing.
        const bool nothing_known = !listed && state == ManifestState::Missing && !recorded;
        return nothing_known ? DownloadReason::FirstDownload : DownloadReason::FileMissing;
    }
    // A folder or a symbolic link at this path is not a cached file, whatever it holds or points
    // to.
    if (status.type() != fs::file_type::regular) return DownloadReason::FileMissing;
    const auto size = fs::file_size(final_file, error);
    if (error) return DownloadReason::FileMissing;
    if (size == 0) return DownloadReason::FileEmpty;
    // From here the file itself is fine, so a manifest that could not be used is the reason; only
    // a loaded one lets the versions be compared.
    switch (state) {
        case ManifestState::Missing: return DownloadReason::ManifestMissing;
        case ManifestState::Corrupt: return DownloadReason::ManifestCorrupt;
        case ManifestState::Unreadable: return DownloadReason::ManifestUnreadable;
        case ManifestState::Loaded: break;
    }
    return recorded && *recorded != requested ? DownloadReason::VersionChanged : DownloadReason::VersionUnrecorded;
}

namespace {

// The request's checks, before any event and any lock: answers the account it is
// for (none for the signed-out cache), still the one the pet cache belongs to.
std::expected<std::optional<std::string>, Failure> checked_account(core::AppState& state,
                                                                   const CacheAssetRequest& request) {
    std::optional<std::string> account;
    if (request.account_uid) {
        // The validated form replaces the caller's text, and the later account comparisons use
        // that form.
        auto uid = pets::validate_account_uid(*request.account_uid);
        if (!uid) return fail_publish(CacheFailureCode::InvalidMetadata, uid.error());
        account = std::move(*uid);
    }
    // Both values later take part in choosing folders and file names, so they are checked before a
    // path or a lock is derived from them.
    if (!validate_path_identifier(request.pet_id, "pet id") || !validate_path_identifier(request.slot, "slot")) {
        return fail_publish(CacheFailureCode::InvalidMetadata, "Invalid cache asset identity");
    }
    if (!is_operation_id(request.operation_id)) {
        return fail_publish(CacheFailureCode::InvalidMetadata, "Invalid cache operation id");
    }
    // Versions start at 1, so a request left at the struct's default of 0 is refused here.
    if (request.version < 1) {
        return fail_publish(CacheFailureCode::InvalidMetadata,
                            "Invalid asset version " + std::to_string(request.version) + ": must be >= 1");
    }
    // Runs last because it compares the validated account. The value it answers is dropped here;
    // cache_pet_asset asks again when it needs that value as its result.
    if (auto unchanged = ensure_pet_cache_account_unchanged(state, account); !unchanged) {
        return fail_publish(CacheFailureCode::AccountChanged, unchanged.error());
    }
    return account;
}

// A downloaded clip keyed into the slot's file. A file that was not there, or was
// empty, before does not stay behind half made.
std::expected<void, Failure> key_into_place(const shell::App& app, const ProgressSubject& subject,
                                            const fs::path& staged, const fs::path& final_file, bool nonempty_before) {
    emit_pet_asset_progress(app, subject, CacheStage::Process, ProgressStatus::Started);
    auto keyed = key_downloaded_clip(app, staged, final_file);
    if (!keyed) {
        // Whether a usable file was there has to be known from before the keying, since the path
        // may by now hold partial output. A slot that had a non-empty file keeps what is at the
        // path.
        if (!nonempty_before) remove_quietly(final_file);
        Failure failure = asset_cache_failure(CacheStage::Process, CacheFailureCode::Keying,
                                              "Green-screen removal failed: " + keyed.error().message);
        // The optional ffmpeg failure travels beside the message, so it is not lost when the
        // keying error becomes a cache failure.
        failure.ffmpeg_failure = keyed.error().ffmpeg_failure;
        return std::unexpected(std::move(failure));
    }
    // A keyer that reports success may still have written nothing. What lies here now is unusable,
    // so it goes whatever was there before.
    if (!is_nonempty_file(final_file)) {
        remove_quietly(final_file);
        return fail(CacheStage::Process, CacheFailureCode::Keying,
                    "Green-screen removal failed: keyed output was empty");
    }
    emit_pet_asset_progress(app, subject, CacheStage::Process, ProgressStatus::Succeeded);
    // Publish starts here for a clip and in move_into_place for an image, so the single Publish
    // success at the end of cache_pet_asset closes either path.
    emit_pet_asset_progress(app, subject, CacheStage::Publish, ProgressStatus::Started);
    return {};
}

// A downloaded pose image moved over the slot's file.
std::expected<void, Failure> move_into_place(const shell::App& app, const ProgressSubject& subject,
                                             const fs::path& staged, const fs::path& final_file) {
    emit_pet_asset_progress(app, subject, CacheStage::Publish, ProgressStatus::Started);
    // Checked before the replacement, so an empty download cannot displace a good older file.
    if (!is_nonempty_file(staged)) {
        remove_quietly(staged);
        return fail_publish(CacheFailureCode::Filesystem, "Cached pose output was empty after writing to disk");
    }
    if (auto replaced = base::replace_file(staged, final_file); !replaced) {
        remove_quietly(staged);
        return fail_publish(CacheFailureCode::Filesystem, replaced.error());
    }
    return {};
}

}  // namespace

// Answers the settings snapshot, or the first failure met. Returning early is harmless to the
// slot's file until the placing step; after it the order matters, because a failure there has to
// leave revision and events in line with a file that has already changed.
Outcome cache_pet_asset(const shell::App& app, const CacheAssetRequest& request) {
    auto state = app.try_state<core::AppState>();
    auto cache = app.try_state<MediaCacheState>();
    if (!state || !cache) return fail_publish(CacheFailureCode::Filesystem, "the media cache is not set up");
    auto checked = checked_account(*state, request);
    if (!checked) return std::unexpected(std::move(checked.error()));
    std::optional<std::string> account = std::move(*checked);

    // The lock covers a pet and kind, not a slot, because the slots of one folder share a
    // manifest. Two slots handled at once would both read it, and the later write would drop the
    // earlier one's version.
    auto task_lock = cache->task_locks.lock_for(request.pet_id, request.kind);
    if (!task_lock) return fail_publish(CacheFailureCode::Filesystem, task_lock.error());
    // `task_lock` is declared before the guard and so is destroyed after it, which keeps the mutex
    // reachable until it is unlocked. It is held to the end, download and keying included.
    std::lock_guard holding(**task_lock);

    // Preparation.
    const auto kind = parse_asset_kind(request.kind);
    if (!kind) return fail_publish(CacheFailureCode::InvalidMetadata, "Unknown asset type: " + request.kind);
    auto layout = CacheLayout::for_user();
    if (!layout) return fail_publish(CacheFailureCode::Filesystem, layout.error());
    auto folder = layout->asset_dir(request.pet_id, *kind);
    if (!folder) return fail_publish(CacheFailureCode::Filesystem, folder.error());
    // A failure here is reported as InvalidMetadata, unlike the folder's, because slot and
    // extension come from the request.
    auto final_file = layout->asset_file(request.pet_id, *kind, request.slot, request.extension);
    if (!final_file) return fail_publish(CacheFailureCode::InvalidMetadata, final_file.error());
    {
        std::error_code error;
        fs::create_directories(*folder, error);
        if (error) return fail_publish(CacheFailureCode::Filesystem, error.message());
    }
    // The same text is used to look the path up in the account's list and to publish it later, so
    // both steps speak of an identical string.
    const std::string stored_path = path_text(*final_file);
    ManifestRead manifest = read_version_manifest(*folder);
    // Must be read before the download, which overwrites the evidence. It feeds the skip test, the
    // revision decision and the clean-up after a failed keying.
    const bool nonempty_before = is_nonempty_file(*final_file);
    auto listed = account_lists_path(*state, account, request.pet_id, *kind, stored_path);
    if (!listed) return fail_publish(CacheFailureCode::Filesystem, listed.error());
    // Decides whether the revision moves on. For a brand-new asset, with no file and no listed
    // path, it stays put and no cache-updated event is sent.
    const bool known_before = nonempty_before || *listed;
    auto repair = cache->operations.repair_requested(request.pet_id, request.kind, request.slot);
    if (!repair) return fail_publish(CacheFailureCode::Filesystem, repair.error());

    // A slot without an entry gives an empty optional, which never equals a requested version, so
    // the skip test below fails for it.
    const auto recorded = [&]() -> std::optional<std::int64_t> {
        auto found = manifest.versions.find(request.slot);
        if (found == manifest.versions.end()) return std::nullopt;
        return found->second;
    }();

    // The skip test: the same version, a non-empty file, and no repair pending.
    if (!*repair && nonempty_before && recorded == request.version) {
        // The account may have changed while this call waited for the lock, so even a skip checks
        // again. The value that comes back is the answer to the caller.
        auto unchanged = ensure_pet_cache_account_unchanged(*state, account);
        if (!unchanged) return fail_publish(CacheFailureCode::AccountChanged, unchanged.error());
        return std::move(*unchanged);
    }

    // Download.
    auto guard = cache->operations.record(request.pet_id, request.kind, request.slot);
    if (!guard) return fail_publish(CacheFailureCode::Filesystem, guard.error());
    auto revision_before = cache->revisions.current(request.pet_id, request.kind);
    if (!revision_before) return fail_publish(CacheFailureCode::Filesystem, revision_before.error());

    // One record serves two events: it goes out now, before the fetch, and again as Published with
    // the phase, final revision and manifest result filled in.
    PetAssetCacheChange change;
    change.pet_id = request.pet_id;
    change.kind = request.kind;
    change.slot = request.slot;
    change.operation_id = request.operation_id;
    change.previous_version = recorded;
    change.version = request.version;
    // A pending repair takes precedence over whatever the files and versions would suggest.
    change.reason = *repair ? DownloadReason::MediaErrorRepair
                            : choose_download_reason(*final_file, manifest.state, recorded, request.version, *listed);
    change.revision_before = *revision_before;
    change.revision_after = *revision_before;
    emit_cache_change(app, change);

    const ProgressSubject subject{request.pet_id, request.kind, request.operation_id, request.slot, request.version};
    emit_pet_asset_progress(app, subject, CacheStage::Download, ProgressStatus::Started);

    // For slot `idle` a clip is staged as `idle.greenscreen.mp4` and an image under its final name
    // plus `.download`. Both sit beside the final file, so an image is published by a replacement
    // within one folder.
    const bool video = *kind == AssetKind::TransitionVideo;
    // Both kinds land in a staged file first, so a failed download or keying
    // never leaves a half-written file where a good one was.
    const fs::path staged = video ? *folder / (request.slot + ".greenscreen.mp4")
                                  : fs::path(final_file->string() + ".download");
    const CacheStage file_stage = video ? CacheStage::Process : CacheStage::Publish;
    if (auto fetched = fetch_to_file(request.url, staged, download_fetch_options(app, *cache, *kind)); !fetched) {
        return std::unexpected(download_failure(fetched.error(), file_stage));
    }
    emit_pet_asset_progress(app, subject, CacheStage::Download, ProgressStatus::Succeeded);

    auto placed = video ? key_into_place(app, subject, staged, *final_file, nonempty_before)
                        : move_into_place(app, subject, staged, *final_file);
    if (!placed) return std::unexpected(std::move(placed.error()));

    // Comes after the placing step has succeeded; done earlier, a failed download would cost the
    // slot its older file with another extension.
    remove_other_files_of_slot(*folder, *final_file, request.slot);

    // Publishing.
    AssetVersionManifest versions = manifest.versions;
    // The map read under the lock is copied and one entry is set, so the versions of the folder's
    // other slots are written back unchanged.
    versions[request.slot] = request.version;
    // A failure is kept, not returned at once. The file has already changed, so the operation is
    // finished, the revision advanced and the Published event sent with `manifest_persisted` false
    // before the error goes to the caller.
    const base::Status persisted = cache->operations.persist_versions(*folder, versions);
    if (auto finished = cache->operations.finish(*guard); !finished) {
        return fail_publish(CacheFailureCode::Filesystem, finished.error());
    }
    std::optional<PetAssetCacheRevision> advanced;
    // Something may already be showing the earlier file, and a new revision tells it that the
    // content under the path differs.
    if (known_before) {
        auto next = cache->revisions.advance(account, request.pet_id, request.kind, request.operation_id);
        if (!next) return fail_publish(CacheFailureCode::Filesystem, next.error());
        advanced = std::move(*next);
    }
    change.phase = ChangePhase::Published;
    change.revision_after = advanced ? advanced->revision : *revision_before;
    change.manifest_persisted = persisted.has_value();
    emit_cache_change(app, change);
    // The file is in place and its revision moved on: the windows hear of the new revision
    // on every way out from here, failures included, as they no longer ask every few seconds.
    const auto fail_after_advance = [&](CacheFailureCode code, std::string message) {
        if (advanced) (void)app.emit(kCacheUpdatedEvent, to_json(*advanced));
        return fail_publish(code, std::move(message));
    };
    if (!persisted) return fail_after_advance(CacheFailureCode::Filesystem, persisted.error());

    auto published = publish_cached_asset_path(app, account, request.pet_id, *kind, request.slot, stored_path);
    if (!published) return fail_after_advance(CacheFailureCode::Filesystem, published.error());
    base::Json result;
    // An empty answer brings no settings event; the account is checked once more and that check
    // supplies the result. Otherwise the snapshot is taken after publishing, so it is the state
    // that goes both to the event and to the caller.
    if (!*published) {
        auto unchanged = ensure_pet_cache_account_unchanged(*state, account);
        if (!unchanged) return fail_after_advance(CacheFailureCode::AccountChanged, unchanged.error());
        result = std::move(*unchanged);
    } else {
        auto snapshot = core::settings_snapshot(*state);
        if (!snapshot) return fail_after_advance(CacheFailureCode::Filesystem, snapshot.error());
        result = std::move(*snapshot);
        (void)app.emit("settings://changed", result);
        if ((*published)->selection_changed) sync_after_recovered_selection(app);
    }
    // On success the revision event follows any settings event. The failure helper above sends the
    // same event on its own, so it goes out once on either way.
    if (advanced) (void)app.emit(kCacheUpdatedEvent, to_json(*advanced));
    emit_pet_asset_progress(app, subject, CacheStage::Publish, ProgressStatus::Succeeded);
    return result;
}

std::expected<base::Json, base::Json> cache_remote_pet_asset(const shell::App& app,
                                                             std::optional<std::string> account_uid,
                                                             std::string pet_id, std::string url, std::string kind,
                                                             std::string operation_id, std::string slot,
                                                             std::string extension, std::int64_t version) {
    // The values are matched to fields by position, and most are strings, so a swapped pair would
    // still compile. Keep this order in step with CacheAssetRequest.
    CacheAssetRequest request{std::move(account_uid), std::move(pet_id), std::move(url), std::move(kind),
                              std::move(operation_id), std::move(slot), std::move(extension), version};
    auto outcome = cache_pet_asset(app, request);
    if (!outcome) return std::unexpected(to_json(outcome.error()));
    return std::move(*outcome);
}

}  // namespace media
