/*
 * Turns cache changes and download progress into JSON and emits them as application events. The
 * builders are separate from the emitters, so a payload can be made without an application. Enum
 * values are written as fixed strings, which listeners match on, so changing one changes the event
 * format.
 */
#include "media/cache_events.hpp"

#include "shell/app.hpp"

namespace media {

std::string_view download_reason_name(DownloadReason reason) {
    switch (reason) {
        case DownloadReason::FirstDownload: return "first_download";
        case DownloadReason::VersionChanged: return "version_changed";
        case DownloadReason::FileMissing: return "file_missing";
        case DownloadReason::FileEmpty: return "file_empty";
        case DownloadReason::ManifestMissing: return "manifest_missing";
        case DownloadReason::ManifestCorrupt: return "manifest_corrupt";
        case DownloadReason::ManifestUnreadable: return "manifest_unreadable";
        case DownloadReason::VersionUnrecorded: return "version_unrecorded";
        case DownloadReason::MediaErrorRepair: return "media_error_repair";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new reason lacks a name.
    return "file_missing";
}

base::Json to_json(const PetAssetCacheChange& change) {
    base::Json out = base::Json::object();
    out["petId"] = change.pet_id;
    out["kind"] = change.kind;
    out["slot"] = change.slot;
    out["operationId"] = change.operation_id;
    // The key is present even without an earlier version: it then holds null, which listeners can
    // tell from an empty string.
    out["previousVersion"] = change.previous_version ? base::Json(*change.previous_version) : base::Json(nullptr);
    out["version"] = change.version;
    out["reason"] = download_reason_name(change.reason);
    out["revisionBefore"] = change.revision_before;
    out["revisionAfter"] = change.revision_after;
    // Any phase but DownloadStarted is reported as "published", so a new phase needs its own case
    // here.
    out["phase"] = change.phase == ChangePhase::DownloadStarted ? "download_started" : "published";
    out["manifestPersisted"] = change.manifest_persisted;
    return out;
}

base::Json progress_json(const ProgressSubject& subject, CacheStage stage, ProgressStatus status) {
    base::Json out = base::Json::object();
    out["petId"] = subject.pet_id;
    out["kind"] = subject.kind;
    out["operationId"] = subject.operation_id;
    out["slot"] = subject.slot;
    out["version"] = subject.version;
    out["stage"] = cache_stage_name(stage);
    // There is no text for a failure: any status but Started reads "succeeded".
    out["status"] = status == ProgressStatus::Started ? "started" : "succeeded";
    return out;
}

// The result of the emit is dropped, so a failed notification does not reach the cache task that
// sent it.
void emit_cache_change(const shell::App& app, const PetAssetCacheChange& change) {
    (void)app.emit(kCacheChangeEvent, to_json(change));
}

void emit_pet_asset_progress(const shell::App& app, const ProgressSubject& subject, CacheStage stage,
                             ProgressStatus status) {
    (void)app.emit(kCacheProgressEvent, progress_json(subject, stage, status));
}

}  // namespace media
