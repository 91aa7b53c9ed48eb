/*
 * Runs ffmpeg under a time limit and turns a bad ending into two things: an error text for people
 * and, if asked for, an FfmpegFailure record with fixed categories and numbers. run_ffmpeg maps
 * each ending of the watched process to a reason, and classify_ffmpeg_stderr draws the category
 * and the last progress figures from the captured stderr. The small readers return nothing for
 * text they cannot fully accept, so a doubtful figure ends up as null in the JSON rather than as a
 * guess.
 */
#include "media/ffmpeg_runner.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/tool_process.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace media {
namespace {

constexpr std::size_t kClassificationWindow = 32768;

bool is_blank(std::string_view text) { return base::trim_unicode_space(text).empty(); }

// The last piece between carriage returns and line feeds that, trimmed, is a
// progress report ("frame=..."): ffmpeg rewrites its progress line with bare
// carriage returns, so both count as breaks here.
std::optional<std::string_view> last_progress_line(std::string_view text) {
    // Walks backwards from the end, one piece at a time. For "frame=1\rframe=2\r" the first piece,
    // after the final return, is empty; the next runs from 8 to 15 and gives "frame=2", so the
    // older report is never reached.
    std::size_t end = text.size();
    while (true) {
        // At end 0 there is nothing left to search, and end - 1 would wrap round and search the
        // whole text again.
        const std::size_t start = end == 0 ? std::string_view::npos : text.find_last_of("\r\n", end - 1);
        const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
        const std::string_view piece = base::trim_unicode_space(text.substr(from, end - from));
        if (piece.size() >= 6 && piece.starts_with("frame=")) return piece;
        if (start == std::string_view::npos) return std::nullopt;
        end = start;
    }
}

std::optional<FfmpegStderrCategory> category_of(std::string_view text) {
    // Blank output has no category at all, which differs from "other", meaning text that matches
    // no phrase.
    if (is_blank(text)) return std::nullopt;
    static constexpr std::array<std::pair<std::string_view, FfmpegStderrCategory>, 7> kPhrases = {{
        {"permission denied", FfmpegStderrCategory::permission_denied},
        {"no space left on device", FfmpegStderrCategory::disk_full},
        {"cannot allocate memory", FfmpegStderrCategory::out_of_memory},
        {"out of memory", FfmpegStderrCategory::out_of_memory},
        {"invalid data found when processing input", FfmpegStderrCategory::invalid_input},
        {"unknown encoder", FfmpegStderrCategory::codec_unavailable},
        {"decoder not found", FfmpegStderrCategory::codec_unavailable},
    }};
    const std::string lowered = base::ascii_lower(text);
    // The first phrase in the table wins, not the first in the text: output with both "Unknown
    // encoder" and "Permission denied" is permission_denied.
    for (const auto& [phrase, category] : kPhrases) {
        if (lowered.find(phrase) != std::string::npos) return category;
    }
    return FfmpegStderrCategory::other;
}

// An unsigned decimal integer: an optional "+", then digits only.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
    // from_chars takes no leading plus, so one is removed here. A second one stays and makes the
    // parse fail.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "12a" is refused, as is a number too large for 64 bits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A decimal number that is finite and not negative ("N/A" and "-1" are not).
std::optional<double> read_non_negative(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // The sign is tested on the text because "-0" would pass the test for values below zero. It
    // also catches "+-1" after its plus is gone.
    if (text.empty() || text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts words such as "inf" and "nan", so finiteness needs its own test.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) {
        return std::nullopt;
    }
    return value;
}

// A count above the limit becomes unknown; it is not clamped, since a clamped frame number would
// look like a real one.
std::optional<std::uint64_t> read_frame(std::string_view token) {
    auto value = read_unsigned(token);
    if (!value || *value > kJsonSafeIntegerMax) return std::nullopt;
    return value;
}

// "H:MM:SS.ss" to whole milliseconds, rounded half away from zero.
std::optional<std::uint64_t> read_media_time(std::string_view token) {
    // Traced for "00:01:02.50": the parts are "00", "01" and "02.50", giving (0 + 60 + 2.5) * 1000
    // = 62500 ms. "N/A" yields a single part and is refused.
    std::array<std::string_view, 3> parts;
    std::size_t count = 0;
    while (true) {
        const std::size_t colon = token.find(':');
        // Tested before the store, so a fourth part is refused instead of being written past the
        // array.
        if (count == parts.size()) return std::nullopt;
        parts[count++] = token.substr(0, colon);
        if (colon == std::string_view::npos) break;
        token.remove_prefix(colon + 1);
    }
    if (count != 3) return std::nullopt;
    const auto hours = read_unsigned(parts[0]);
    const auto minutes = read_unsigned(parts[1]);
    const auto seconds = read_non_negative(parts[2]);
    // Hours have no bound of their own; the check on the total below limits them.
    if (!hours || !minutes || *minutes > 59 || !seconds || *seconds >= 60) return std::nullopt;
    const double ms =
        std::round((static_cast<double>(*hours) * 3600.0 + static_cast<double>(*minutes) * 60.0 + *seconds) * 1000.0);
    // Must precede the cast, because converting a double that does not fit the integer type is
    // undefined behaviour.
    if (!(ms <= static_cast<double>(kJsonSafeIntegerMax))) return std::nullopt;
    return static_cast<std::uint64_t>(ms);
}

// "1.25x" gives 1.25; a token without the closing x is refused.
std::optional<double> read_speed(std::string_view token) {
    if (!token.ends_with('x')) return std::nullopt;
    token.remove_suffix(1);
    return read_non_negative(token);
}

template <class T>
base::Json or_null(const std::optional<T>& value) {
    return value ? base::Json(*value) : base::Json(nullptr);
}

}  // namespace

std::string_view ffmpeg_failure_kind_name(FfmpegExitReason reason) {
    switch (reason) {
        case FfmpegExitReason::not_found: return "not_found";
        case FfmpegExitReason::spawn_failed: return "spawn_failed";
        case FfmpegExitReason::capture_failed: return "capture_failed";
        case FfmpegExitReason::stderr_failed: return "stderr_failed";
        case FfmpegExitReason::wait_failed: return "wait_failed";
        case FfmpegExitReason::timed_out: return "timed_out";
        case FfmpegExitReason::nonzero_exit: return "nonzero_exit";
    }
    return "nonzero_exit";
}

std::string_view ffmpeg_stderr_category_name(FfmpegStderrCategory category) {
    switch (category) {
        case FfmpegStderrCategory::permission_denied: return "permission_denied";
        case FfmpegStderrCategory::disk_full: return "disk_full";
        case FfmpegStderrCategory::out_of_memory: return "out_of_memory";
        case FfmpegStderrCategory::invalid_input: return "invalid_input";
        case FfmpegStderrCategory::codec_unavailable: return "codec_unavailable";
        case FfmpegStderrCategory::other: return "other";
    }
    return "other";
}

base::Json ffmpeg_failure_json(const FfmpegFailure& failure) {
    base::Json json = base::Json::object();
    json["exit_reason"] = ffmpeg_failure_kind_name(failure.exit_reason);
    json["exit_code"] = or_null(failure.exit_code);
    // Clamped here as well as in classify_ffmpeg_stderr, since the struct can also be filled by
    // other means.
    json["elapsed_ms"] = std::min(failure.elapsed_ms, kJsonSafeIntegerMax);
    json["last_frame"] = or_null(failure.last_frame);
    json["last_media_time_ms"] = or_null(failure.last_media_time_ms);
    // JSON has no way to write infinity or NaN, so such a speed becomes null.
    json["last_speed"] = failure.last_speed && std::isfinite(*failure.last_speed) ? base::Json(*failure.last_speed)
                                                                                   : base::Json(nullptr);
    json["stderr_category"] = failure.stderr_category
                                  ? base::Json(ffmpeg_stderr_category_name(*failure.stderr_category))
                                  : base::Json(nullptr);
    return json;
}

// Returns the word after the first occurrence of the key, skipping the padding between them: for
// "frame=  120 fps=30" and the key "frame=" it is "120". The result is a view into line and lives
// no longer than that text.
std::optional<std::string_view> progress_field_token(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + key.size());
    while (const std::size_t n = base::unicode_space_length(rest)) rest.remove_prefix(n);
    if (rest.empty()) return std::nullopt;
    std::size_t end = 0;
    while (end < rest.size() && base::unicode_space_length(rest.substr(end)) == 0) ++end;
    return rest.substr(0, end);
}

FfmpegFailure classify_ffmpeg_stderr(FfmpegExitReason reason, std::optional<std::int32_t> exit_code,
                                     std::chrono::nanoseconds elapsed, std::string_view stderr_bytes) {
    // Keeps the end of the output, where the last progress report is found. Errors printed before
    // this window do not count towards the category.
    if (stderr_bytes.size() > kClassificationWindow) {
        stderr_bytes.remove_prefix(stderr_bytes.size() - kClassificationWindow);
    }
    const std::string text = base::utf8_lossy(stderr_bytes);

    FfmpegFailure failure;
    failure.exit_reason = reason;
    failure.exit_code = exit_code;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // Whole milliseconds, rounded down: 1,999,999 ns gives 1. A zero or negative span becomes 0
    // before the cast to unsigned, which would otherwise make it huge.
    failure.elapsed_ms = ms <= 0 ? 0 : std::min(static_cast<std::uint64_t>(ms), kJsonSafeIntegerMax);
    failure.stderr_category = category_of(text);
    // The line and its tokens are views into the local text. Only numbers are copied into the
    // record, so nothing in it points there after the return.
    if (const auto line = last_progress_line(text)) {
        if (auto token = progress_field_token(*line, "frame=")) failure.last_frame = read_frame(*token);
        if (auto token = progress_field_token(*line, "time=")) failure.last_media_time_ms = read_media_time(*token);
        if (auto token = progress_field_token(*line, "speed=")) failure.last_speed = read_speed(*token);
    }
    return failure;
}

// A closing line feed adds no empty line: "a\nb\n" holds two lines, and a count of 1 gives "b".
// Progress reports separated by bare carriage returns count as one line, unlike in
// last_progress_line.
std::string stderr_tail_lines(std::string_view stderr_bytes, std::size_t count) {
    const std::string text = base::utf8_lossy(stderr_bytes);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (feed == std::string_view::npos) break;
        rest.remove_prefix(feed + 1);
    }
    // Guards the subtraction, which would wrap when there are fewer lines than asked for; all of
    // them are returned then.
    const std::size_t first = lines.size() > count ? lines.size() - count : 0;
    std::string joined;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) joined += '\n';
        joined += lines[i];
    }
    return joined;
}

// Prefers the program beside the executable and falls back to the search path if that one is
// missing, cannot be examined, is not a regular file or has no execute bit. An empty result is
// left to the caller: run_ffmpeg does not record not_found itself.
std::optional<std::filesystem::path> locate_ffmpeg(const std::optional<std::filesystem::path>& executable_dir) {
    if (executable_dir && !executable_dir->empty()) {
        const auto beside = *executable_dir / "ffmpeg";
        std::error_code error;
        const auto status = std::filesystem::status(beside, error);
        using std::filesystem::perms;
        if (!error && std::filesystem::is_regular_file(status) &&
            (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none) {
            return beside;
        }
    }
    return platform::find_program_on_path("ffmpeg");
}

// On success the failure record is left untouched, so its contents mean something only after a
// failed status. Passing null skips the classification but not the error text.
base::Status run_ffmpeg(const std::filesystem::path& program, const std::vector<std::string>& job_arguments,
                        FfmpegFailure* failure, const FfmpegRunLimits& limits) {
    using Ending = platform::WatchedRun::Ending;
    platform::WatchedRunRequest request;
    request.program = program;
    // The options come before the job's own arguments. -nostdin keeps ffmpeg from waiting for
    // console input and -y lets it overwrite an existing output without a question nobody could
    // answer.
    request.arguments = {"-hide_banner", "-nostdin", "-y"};
    request.arguments.insert(request.arguments.end(), job_arguments.begin(), job_arguments.end());
    request.time_limit = limits.time_limit;
    request.poll_interval = limits.poll_interval;

    // Taken before the start, so the elapsed time also covers launching the process and waiting
    // for its end.
    const auto started = std::chrono::steady_clock::now();
    const platform::WatchedRun run = platform::run_watched_process(request);

    auto record = [&](FfmpegExitReason reason, std::optional<std::int32_t> code, std::string_view stderr_bytes) {
        if (failure != nullptr) {
            *failure = classify_ffmpeg_stderr(reason, code, std::chrono::steady_clock::now() - started, stderr_bytes);
        }
    };
    std::string reason;
    switch (run.ending) {
        case Ending::exited:
            if (run.exit_code == 0) return base::ok();
            record(FfmpegExitReason::nonzero_exit, run.exit_code, run.stderr_tail);
            // This ending returns directly with the last stderr lines in its text; the others
            // break out of the switch and share the message at the end. An absent exit code is
            // shown as -1 here but stays null in the record.
            return base::fail("ffmpeg exit code " + std::to_string(run.exit_code.value_or(-1)) + ": " +
                              stderr_tail_lines(run.stderr_tail));
        case Ending::spawn_failed:
            reason = "failed to start: " + run.error;
            // There is no output to classify, so the category and progress fields stay empty.
            record(FfmpegExitReason::spawn_failed, std::nullopt, {});
            break;
        case Ending::capture_failed:
            reason = "failed to capture stderr";
            record(FfmpegExitReason::capture_failed, std::nullopt, {});
            break;
        case Ending::wait_failed:
            reason = "failed while waiting for process: " + run.error;
            record(FfmpegExitReason::wait_failed, run.exit_code, run.stderr_tail);
            break;
        case Ending::stderr_failed:
            reason = "failed to read stderr: " + run.error;
            // Reading stderr broke off, so none of it is classified, though an exit code is kept
            // if there is one.
            record(FfmpegExitReason::stderr_failed, run.exit_code, {});
            break;
        case Ending::timed_out:
            reason = "timed out after " + std::to_string(limits.time_limit.count()) + " ms";
            // At most one of the two notes is added, and a failure to reap takes precedence over a
            // failed kill.
            if (run.reap_error) {
                reason += "; failed to reap process: " + *run.reap_error;
            } else if (run.kill_error) {
                reason += "; process had already exited: " + *run.kill_error;
            }
            record(FfmpegExitReason::timed_out, run.exit_code, run.stderr_tail);
            break;
    }
    return base::fail("ffmpeg failed (" + program.string() + "): " + reason);
}

}  // namespace media
