#pragma once
// Running ffmpeg for the media cache: where the program is found, one watched
// run with a time limit, and the failure record that condenses a failed run
// (which step failed, the last progress figures, a coarse cause read from its
// standard error) for the pages.
#include "base/json.hpp"
#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media {

enum class FfmpegExitReason {
    not_found,
    spawn_failed,
    capture_failed,
    stderr_failed,
    wait_failed,
    timed_out,
    nonzero_exit,
};

enum class FfmpegStderrCategory {
    permission_denied,
    disk_full,
    out_of_memory,
    invalid_input,
    codec_unavailable,
    other,
};

// The largest integer a page's JavaScript number holds exactly (2^53 - 1).
inline constexpr std::uint64_t kJsonSafeIntegerMax = 9007199254740991ULL;

struct FfmpegFailure {
    FfmpegExitReason exit_reason = FfmpegExitReason::not_found;
    std::optional<std::int32_t> exit_code;
    std::uint64_t elapsed_ms = 0;
    std::optional<std::uint64_t> last_frame;
    std::optional<std::uint64_t> last_media_time_ms;
    std::optional<double> last_speed;
    std::optional<FfmpegStderrCategory> stderr_category;

    bool operator==(const FfmpegFailure&) const = default;
};

std::string_view ffmpeg_failure_kind_name(FfmpegExitReason reason);
std::string_view ffmpeg_stderr_category_name(FfmpegStderrCategory category);

// The record's JSON object: snake_case keys in declaration order, null for an
// absent value.
base::Json ffmpeg_failure_json(const FfmpegFailure& failure);

// The first word after the first `key` in `line` (white space between them is
// skipped), or none when the key is missing or nothing but white space follows.
std::optional<std::string_view> progress_field_token(std::string_view line, std::string_view key);

// Builds the record of a failed run from what ffmpeg wrote to standard error.
// Only the last 32768 bytes are read.
FfmpegFailure classify_ffmpeg_stderr(FfmpegExitReason reason, std::optional<std::int32_t> exit_code,
                                     std::chrono::nanoseconds elapsed, std::string_view stderr_bytes);

// The last `count` lines of standard error, lossily decoded and joined with
// line feeds, as the error text of a failed run shows them.
std::string stderr_tail_lines(std::string_view stderr_bytes, std::size_t count = 8);

// Where ffmpeg is taken from: "ffmpeg" beside our executable when that is a file
// (links followed), else the first regular file of that name along PATH.
// `executable_dir` is the folder of the running program when it is known.
std::optional<std::filesystem::path> locate_ffmpeg(const std::optional<std::filesystem::path>& executable_dir);

inline constexpr std::string_view kFfmpegNotFound =
    "ffmpeg not found: no bundled sidecar next to the app, and no ffmpeg on the system PATH. In dev, make sure "
    "ffmpeg is on PATH; release builds should bundle the binaries/ffmpeg sidecar.";

struct FfmpegRunLimits {
    std::chrono::milliseconds time_limit{120'000};
    std::chrono::milliseconds poll_interval{10};
};

// Runs `program` with "-hide_banner", "-nostdin", "-y" and then `job_arguments`,
// no shell involved. Success is exit code 0. Otherwise answers the error text
// and fills `failure` (when given) with the record of the run.
base::Status run_ffmpeg(const std::filesystem::path& program, const std::vector<std::string>& job_arguments,
                        FfmpegFailure* failure, const FfmpegRunLimits& limits = {});

}  // namespace media
