#pragma once
// Green-screen keying: turns a clip filmed against pure green into a WebM with
// an alpha channel by running ffmpeg into a staged file beside the output, then
// moving that file over the output. The output keeps its former content until
// the move, so a failed run never damages a good video.
#include "base/json.hpp"
#include "base/result.hpp"
#include "media/ffmpeg_runner.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace media {

struct KeyingFailure {
    std::string message;
    // The ffmpeg run's record, present only when ffmpeg ran (or was looked for) and failed.
    std::optional<base::Json> ffmpeg_failure;
};

// Keys `source` into `output`. On failure `output` keeps whatever good file it
// held; the step never leaves a half-written file at `output`.
using KeyGreenScreen =
    std::function<std::expected<void, KeyingFailure>(const std::filesystem::path& source, const std::filesystem::path& output)>;

// App managed state: the keying step the downloads use. Without one a video
// download fails at the keying step with "green-screen keying is not available".
struct KeyingService {
    KeyGreenScreen key;
};

// The one filter chain: pure green made transparent, green spill removed from
// the edges, then 4:4:4 with alpha and 4:2:0 with alpha for the encoder.
inline constexpr std::string_view kKeyingFilter =
    "chromakey=0x00FF00:0.22:0.10,despill=type=green:mix=0.5:expand=0.1,format=yuva444p,format=yuva420p";

// The 22 arguments of a keying run, after the three run_ffmpeg puts first.
std::vector<std::string> keying_job_arguments(const std::string& input, const std::string& staged_output);

// "<output>.keying.tmp" in the output's folder.
std::filesystem::path staged_keying_path(const std::filesystem::path& output);

struct KeyingOptions {
    // The folder of the running program, where a bundled ffmpeg is looked for
    // first; platform::resource_dir() when not given.
    std::optional<std::filesystem::path> executable_dir;
    FfmpegRunLimits limits;
};

// Keys `input` into `output`, whose folder the caller has created. `failure`
// (when given) is cleared and then filled only when ffmpeg was missing or its
// run failed. The input must be an ISO media file ("ftyp" at byte 4): ffmpeg
// probes content, and a playlist under a video's name would make it fetch
// whatever the playlist names.
base::Status transcode_keyed_webm(const std::filesystem::path& input, const std::filesystem::path& output,
                                  std::optional<FfmpegFailure>* failure, const KeyingOptions& options = {});

// The keying step of the downloads, backed by transcode_keyed_webm: the
// failure carries the ffmpeg record as its JSON object when there is one.
KeyingService ffmpeg_keying_service(KeyingOptions options = {});

}  // namespace media
