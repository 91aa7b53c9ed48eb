/*
 * Spells the stage and code enums as fixed lowercase words and builds from them the JSON value
 * that a failed cache command hands to a page.
 */
#include "media/cache_failure.hpp"

namespace media {

std::string_view cache_stage_name(CacheStage stage) {
    switch (stage) {
        case CacheStage::Download: return "download";
        case CacheStage::Process: return "process";
        case CacheStage::Publish: return "publish";
    }
    // Reached only by a value outside the enum, since the switch covers each enumerator; the
    // answer matches the struct's default stage.
    return "publish";
}

std::string_view cache_failure_code_name(CacheFailureCode code) {
    switch (code) {
        case CacheFailureCode::AccountChanged: return "account_changed";
        case CacheFailureCode::Http: return "http";
        case CacheFailureCode::Network: return "network";
        case CacheFailureCode::Keying: return "keying";
        case CacheFailureCode::Filesystem: return "filesystem";
        case CacheFailureCode::InvalidMetadata: return "invalid_metadata";
    }
    return "filesystem";
}

PetAssetCacheFailure asset_cache_failure(CacheStage stage, CacheFailureCode code, std::string message) {
    return PetAssetCacheFailure{stage, code, std::move(message), std::nullopt};
}

base::Json to_json(const PetAssetCacheFailure& failure) {
    base::Json out = base::Json::object();
    out["stage"] = cache_stage_name(failure.stage);
    out["code"] = cache_failure_code_name(failure.code);
    out["message"] = failure.message;
    // An unset record leaves the key out instead of writing null; a set one is copied whole, with
    // its own key style.
    if (failure.ffmpeg_failure) out["ffmpegFailure"] = *failure.ffmpeg_failure;
    return out;
}

}  // namespace media
