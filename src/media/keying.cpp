/*
 * Turns one input clip into a finished WebM by passing it through checks, an ffmpeg run into a
 * staged file, a check of that file, and a move over the output. A failure at any step returns
 * before the move, and from the run onward it also deletes the staged file. The service at the end
 * wraps this for callers that want a message with an optional JSON record.
 */
#include "media/keying.hpp"

#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "platform/folders.hpp"

#include <array>
#include <chrono>
#include <fstream>

namespace media {
namespace {

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// ISO base media files (MP4, MOV) open with a box whose type "ftyp" sits at byte 4.
bool looks_like_iso_media(const std::filesystem::path& input) {
    // A file that cannot be opened or holds fewer than 8 bytes fails the read and is refused like
    // a wrong type.
    std::ifstream file(input, std::ios::binary);
    std::array<char, 8> head{};
    if (!file.read(head.data(), head.size())) return false;
    return std::string_view(head.data() + 4, 4) == "ftyp";
}

}  // namespace

// "-an" drops the sound. "-b:v 0" lets "-crf 28" alone steer quality, and "-auto-alt-ref 0" is
// needed because libvpx does not encode transparency with alternate reference frames. "-f webm"
// names the format because the staged name ends in ".tmp", from which ffmpeg could not infer it.
std::vector<std::string> keying_job_arguments(const std::string& input, const std::string& staged_output) {
    return {"-i",          input,        "-vf",      std::string(kKeyingFilter),
            "-an",         "-c:v",       "libvpx-vp9", "-pix_fmt",
            "yuva420p",    "-crf",       "28",       "-b:v",
            "0",           "-deadline",  "good",     "-cpu-used",
            "4",           "-auto-alt-ref", "0",     "-f",
            "webm",        staged_output};
}

// "clips/wave.webm" becomes "clips/wave.webm.keying.tmp". The name depends on the output alone, so
// runs for the same output must not overlap.
std::filesystem::path staged_keying_path(const std::filesystem::path& output) {
    return output.parent_path() / (output.filename().string() + ".keying.tmp");
}

base::Status transcode_keyed_webm(const std::filesystem::path& input, const std::filesystem::path& output,
                                  std::optional<FfmpegFailure>* failure, const KeyingOptions& options) {
    if (failure != nullptr) failure->reset();

    std::optional<std::filesystem::path> executable_dir = options.executable_dir;
    if (!executable_dir) {
        if (auto folder = platform::resource_dir()) executable_dir = *folder;
    }
    const auto program = locate_ffmpeg(executable_dir);
    if (!program) {
        if (failure != nullptr) {
            *failure = classify_ffmpeg_stderr(FfmpegExitReason::not_found, std::nullopt, {}, {});
        }
        return base::fail(std::string(kFfmpegNotFound));
    }

    if (!base::is_valid_utf8(input.native())) return base::fail("invalid input path");
    if (!output.has_parent_path()) return base::fail("video output has no parent directory");
    const std::string name = output.filename().native();
    if (name.empty() || !base::is_valid_utf8(name)) return base::fail("invalid video output file name");
    const std::filesystem::path staged = staged_keying_path(output);
    // Clears what an interrupted earlier run left, so that the check after the run cannot accept
    // an old file.
    remove_quietly(staged);
    if (!base::is_valid_utf8(staged.native())) return base::fail("invalid staged video output path");

    if (!looks_like_iso_media(input)) {
        return base::fail("ffmpeg input refused (" + input.native() +
                          "): Invalid data found when processing input: not an MP4 or MOV file");
    }

    FfmpegFailure record;
    if (auto ran = run_ffmpeg(*program, keying_job_arguments(input.native(), staged.native()), &record,
                              options.limits);
        !ran) {
        remove_quietly(staged);
        if (failure != nullptr) *failure = record;
        return ran;
    }

    std::error_code error;
    const auto status = std::filesystem::symlink_status(staged, error);
    // Exit code 0 alone is not accepted as proof of a video. The second error test matters because
    // file_size answers the largest integer on failure, which is also above 0.
    const bool usable = !error && std::filesystem::is_regular_file(status) &&
                        std::filesystem::file_size(staged, error) > 0 && !error;
    if (!usable) {
        remove_quietly(staged);
        return base::fail("ffmpeg produced an empty keyed WebM");
    }
    if (auto moved = base::replace_file(staged, output); !moved) {
        remove_quietly(staged);
        return base::fail("failed to atomically publish keyed WebM: " + moved.error());
    }
    return base::ok();
}

}  // namespace media

namespace media {

KeyingService ffmpeg_keying_service(KeyingOptions options) {
    // The options are captured by value, so the service stays usable after the caller's own are
    // gone.
    return KeyingService{[options](const std::filesystem::path& source,
                                   const std::filesystem::path& output) -> std::expected<void, KeyingFailure> {
        std::optional<FfmpegFailure> record;
        if (auto keyed = transcode_keyed_webm(source, output, &record, options); !keyed) {
            KeyingFailure failure{keyed.error(), std::nullopt};
            // Refused paths, refused input, an empty result and a failed move leave the record
            // unset, so those failures carry only their message.
            if (record) failure.ffmpeg_failure = ffmpeg_failure_json(*record);
            return std::unexpected(std::move(failure));
        }
        return {};
    }};
}

}  // namespace media
