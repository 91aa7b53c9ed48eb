#pragma once
// The error record of the long-running cache commands: which step failed, what
// kind of failure it was, an English sentence, and the ffmpeg run's details
// when keying failed inside ffmpeg. Pages receive it as the rejection value.
#include "base/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace media {

// Also names the stages of the progress event.
enum class CacheStage { Download, Process, Publish };

enum class CacheFailureCode { AccountChanged, Http, Network, Keying, Filesystem, InvalidMetadata };

std::string_view cache_stage_name(CacheStage stage);
std::string_view cache_failure_code_name(CacheFailureCode code);

struct PetAssetCacheFailure {
    CacheStage stage = CacheStage::Publish;
    CacheFailureCode code = CacheFailureCode::Filesystem;
    std::string message;
    // The keying run's own record (snake_case keys), as the ffmpeg runner writes it.
    std::optional<base::Json> ffmpeg_failure;

    bool operator==(const PetAssetCacheFailure&) const = default;
};

PetAssetCacheFailure asset_cache_failure(CacheStage stage, CacheFailureCode code, std::string message);

// {"stage", "code", "message"} and "ffmpegFailure" only when there is one.
base::Json to_json(const PetAssetCacheFailure& failure);

}  // namespace media
