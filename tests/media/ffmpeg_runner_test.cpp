// Reading a failed ffmpeg run: progress figures, the cause, the error tail and
// the record's JSON; then runs of a stand-in program for the process steps.
#include "media/ffmpeg_runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_home.hpp"

namespace {

using media::classify_ffmpeg_stderr;
using media::FfmpegExitReason;
using media::FfmpegFailure;
using media::FfmpegStderrCategory;
using std::chrono::milliseconds;

// Fixes the exit reason, code and elapsed time, so that the stderr text is the only thing that
// varies between the cases below.
FfmpegFailure classify(std::string_view stderr_text) {
    return classify_ffmpeg_stderr(FfmpegExitReason::nonzero_exit, 1, milliseconds(5), stderr_text);
}

// Values are padded after the equals sign as ffmpeg prints them, so a reader must skip spaces
// before the number. The figures to expect are frame 240, 8000 ms (00:00:08.00) and speed 1.98.
// There is no line ending here; each test adds its own.
const std::string kProgress =
    "frame=  240 fps= 30 q=-0.0 size=     512KiB time=00:00:08.00 bitrate= 524.3kbits/s speed=1.98x";

TEST(FfmpegStderr, ReadsTheLastProgressLineWhetherLinesEndInFeedsOrReturns) {
    // ffmpeg redraws its progress line with a bare carriage return, so splitting on line feeds
    // alone would run many updates together.
    for (const std::string separator : {"\n", "\r", "\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(separator));
        // The earlier line says frame 1, 100 ms and 0.5x, so reading the first match instead of
        // the last would fail. The error line at the end shows that progress need not be on the
        // final line.
        const std::string text = "frame=    1 fps=0.0 time=00:00:00.10 speed=0.5x" + separator + kProgress + separator +
                                 "Error while filtering: Out of memory" + separator;
        const auto failure = classify(text);
        EXPECT_EQ(failure.last_frame, 240u);
        EXPECT_EQ(failure.last_media_time_ms, 8000u);
        ASSERT_TRUE(failure.last_speed);
        EXPECT_DOUBLE_EQ(*failure.last_speed, 1.98);
        EXPECT_EQ(failure.stderr_category, FfmpegStderrCategory::out_of_memory);
    }
}

// One progress line and what each field must read as; nullopt means that the key is missing or its
// value cannot be used.
struct FieldCase {
    std::string name;
    std::string line;
    std::optional<std::uint64_t> frame;
    std::optional<std::uint64_t> time_ms;
    std::optional<double> speed;
};

class ProgressFields : public testing::TestWithParam<FieldCase> {};

// The three fields are judged apart: a bad time must not cost the frame or the speed on the same
// line, as MinutesSixty shows with frame 1, no time and speed 1.0.
TEST_P(ProgressFields, ReadOrNull) {
    const auto failure = classify(GetParam().line + "\n");
    EXPECT_EQ(failure.last_frame, GetParam().frame);
    EXPECT_EQ(failure.last_media_time_ms, GetParam().time_ms);
    EXPECT_EQ(failure.last_speed, GetParam().speed);
}

// Plain works out as 3600000 + 120000 + 3000 + 456 = 3723456 ms, and 0.0005 s is half a
// millisecond, which rounds up to 1. The frame limit is 2^53 - 1, the largest integer up to which
// a double is exact; one more gives null instead of a rounded figure. Case names become part of
// the test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressFields,
    testing::Values(
        FieldCase{"Plain", "frame=12 time=01:02:03.456 speed=2x", 12, 3723456, 2.0},
        FieldCase{"RoundsHalfAwayFromZero", "frame=+7 time=00:00:00.0005 speed=+0.5x", 7, 1, 0.5},
        FieldCase{"MinutesSixty", "frame=1 time=00:60:00.00 speed=1x", 1, std::nullopt, 1.0},
        FieldCase{"SecondsSixty", "frame=1 time=00:00:60.00 speed=1x", 1, std::nullopt, 1.0},
        FieldCase{"TwoParts", "frame=1 time=00:01 speed=1x", 1, std::nullopt, 1.0},
        FieldCase{"FourParts", "frame=1 time=0:00:01:00 speed=1x", 1, std::nullopt, 1.0},
        FieldCase{"NegativeTime", "frame=1 time=-00:00:01.00 speed=1x", 1, std::nullopt, 1.0},
        FieldCase{"NotAvailable", "frame=1 time=N/A speed=N/A", 1, std::nullopt, std::nullopt},
        FieldCase{"SpeedWithoutX", "frame=1 speed=1.5", 1, std::nullopt, std::nullopt},
        FieldCase{"NegativeSpeed", "frame=1 speed=-1x", 1, std::nullopt, std::nullopt},
        FieldCase{"FrameAboveSafeInteger", "frame=9007199254740992 speed=1x", std::nullopt, std::nullopt, 1.0},
        FieldCase{"FrameAtSafeInteger", "frame=9007199254740991", 9007199254740991ULL, std::nullopt, std::nullopt},
        FieldCase{"FrameOverflows", "frame=99999999999999999999999", std::nullopt, std::nullopt, std::nullopt},
        FieldCase{"FrameNotANumber", "frame=12a time=", std::nullopt, std::nullopt, std::nullopt},
        FieldCase{"NothingAfterKey", "frame=   ", std::nullopt, std::nullopt, std::nullopt},
        FieldCase{"BareKey", "frame=", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(FfmpegStderr, CategoryFollowsThePhraseOrder) {
    struct Case {
        std::string text;
        std::optional<FfmpegStderrCategory> category;
    };
    // Blank text has no category, while unrecognised text is other. Matching ignores case, as
    // ENCODER shows. Where two phrases occur, their rank decides and not their place in the text:
    // permission_denied wins although the disk-full line stands first.
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {" \n\t\r\n", std::nullopt},
        {"Something odd happened", FfmpegStderrCategory::other},
        {"[vost#0] Unknown ENCODER 'libvpx-vp9'", FfmpegStderrCategory::codec_unavailable},
        {"Decoder not found", FfmpegStderrCategory::codec_unavailable},
        {"No space left on device\nout.webm: Permission denied", FfmpegStderrCategory::permission_denied},
        {"av_interleaved_write_frame(): No space left on device", FfmpegStderrCategory::disk_full},
        {"Cannot allocate memory", FfmpegStderrCategory::out_of_memory},
        {"clip.mp4: Invalid data found when processing input", FfmpegStderrCategory::invalid_input},
    };
    for (const auto& c : cases) EXPECT_EQ(classify(c.text).stderr_category, c.category) << c.text;

    // Only the last 32768 bytes count.
    const std::string early = "Permission denied\n" + std::string(32768, 'x');
    // The phrase with its line feed is 18 bytes, so the text is 32786 long and the window holds
    // nothing but x.
    EXPECT_EQ(classify(early).stderr_category, FfmpegStderrCategory::other);
    // 18 + 32750 = 32768, so the phrase just fits; cutting one byte more would lose its first
    // letter.
    const std::string inside = "Permission denied\n" + std::string(32768 - 18, 'x');
    EXPECT_EQ(classify(inside).stderr_category, FfmpegStderrCategory::permission_denied);
}

TEST(FfmpegStderr, TailKeepsTheLastEightLines) {
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(media::stderr_tail_lines(ten), "line 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10");
    // A lone carriage return does not end a line here, unlike in the progress reading.
    EXPECT_EQ(media::stderr_tail_lines("a\rb\nc"), "a\rb\nc");
    // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, which is the three bytes
    // EF BF BD.
    EXPECT_EQ(media::stderr_tail_lines("bad \xff byte\n"), "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(media::stderr_tail_lines(""), "");
}

TEST(FfmpegFailureJson, HasSnakeCaseKeysInOrderWithNullsForAbsentValues) {
    const auto not_found = classify_ffmpeg_stderr(FfmpegExitReason::not_found, std::nullopt, {}, {});
    // Comparing the dumped text, not the parsed values, makes the key order part of the check. An
    // absent value stays as null, whereas the elapsed time is a plain number and reads 0.
    EXPECT_EQ(media::ffmpeg_failure_json(not_found).dump(),
              R"({"exit_reason":"not_found","exit_code":null,"elapsed_ms":0,"last_frame":null,)"
              R"("last_media_time_ms":null,"last_speed":null,"stderr_category":null})");
    const auto failed = classify_ffmpeg_stderr(FfmpegExitReason::timed_out, 1, milliseconds(1234),
                                               kProgress + "\rUnknown encoder\n");
    EXPECT_EQ(media::ffmpeg_failure_json(failed).dump(),
              R"({"exit_reason":"timed_out","exit_code":1,"elapsed_ms":1234,"last_frame":240,)"
              R"("last_media_time_ms":8000,"last_speed":1.98,"stderr_category":"codec_unavailable"})");
}

// A stand-in for ffmpeg: a shell script run with the real process machinery.
class FfmpegRun : public testing::Test {
protected:
    // Each call overwrites the same file, so a test has one script at a time. The temporary stream
    // closes at the end of its statement, before the script runs; Linux refuses to execute a file
    // that is still open for writing.
    std::filesystem::path script(const std::string& body) {
        const auto path = home_.root() / "fake-ffmpeg";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    testing_support::TempHome home_;
};

TEST_F(FfmpegRun, ExitCodeZeroIsSuccessAndLeavesTheRecordAlone) {
    FfmpegFailure untouched;
    // 77 is a marker: a successful run must not write to the record, even though the script prints
    // to stderr.
    untouched.elapsed_ms = 77;
    EXPECT_TRUE(media::run_ffmpeg(script("echo noise >&2; exit 0"), {"-i", "x"}, &untouched));
    EXPECT_EQ(untouched.elapsed_ms, 77u);
}

TEST_F(FfmpegRun, NonZeroExitNamesTheCodeAndTheLastLines) {
    FfmpegFailure failure;
    const auto ran = media::run_ffmpeg(
        script("for i in 1 2 3 4 5 6 7 8 9 10; do echo \"line $i\" >&2; done; echo 'Permission denied' >&2; exit 3"),
        {}, &failure);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(),
              "ffmpeg exit code 3: line 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\nPermission denied");
    EXPECT_EQ(failure.exit_reason, FfmpegExitReason::nonzero_exit);
    EXPECT_EQ(failure.exit_code, 3);
    EXPECT_EQ(failure.stderr_category, FfmpegStderrCategory::permission_denied);
}

TEST_F(FfmpegRun, PassesTheThreeFixedArgumentsFirst) {
    const auto seen = home_.root() / "argv";
    // The script prints one argument per line, so "a b" on a single line proves that arguments are
    // not split at spaces. The null record is allowed when the caller wants only the message.
    ASSERT_TRUE(media::run_ffmpeg(script("printf '%s\\n' \"$@\" > '" + seen.string() + "'"), {"a b", "-c"}, nullptr));
    std::ifstream in(seen);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "-hide_banner\n-nostdin\n-y\na b\n-c\n");
}

TEST_F(FfmpegRun, TimeLimitKillsTheRunAndKeepsWhatItPrinted) {
    FfmpegFailure failure;
    // exec turns the shell into sleep, so killing the started process ends the sleep too. A child
    // sleep could outlive the shell and hold the stderr pipe open.
    const auto program = script("echo '" + kProgress + "' >&2; exec sleep 30");
    const auto ran = media::run_ffmpeg(program, {}, &failure, {.time_limit = milliseconds(300), .poll_interval = milliseconds(10)});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "ffmpeg failed (" + program.string() + "): timed out after 300 ms");
    EXPECT_EQ(failure.exit_reason, FfmpegExitReason::timed_out);
    // A run stopped by the limit is recorded with code 1, and the reason field is what tells it
    // from an ordinary failure.
    EXPECT_EQ(failure.exit_code, 1);
    EXPECT_EQ(failure.last_frame, 240u);
    EXPECT_GE(failure.elapsed_ms, 300u);
}

TEST_F(FfmpegRun, AProgramThatCannotStartIsASpawnFailure) {
    const auto not_executable = home_.root() / "plain-file";
    // The file exists but is created without execute permission, so the start itself fails. No
    // process ran, which is why both the exit code and the category stay null.
    std::ofstream(not_executable) << "not a program";
    FfmpegFailure failure;
    const auto ran = media::run_ffmpeg(not_executable, {}, &failure);
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().starts_with("ffmpeg failed (" + not_executable.string() + "): failed to start: "))
        << ran.error();
    EXPECT_EQ(failure.exit_reason, FfmpegExitReason::spawn_failed);
    EXPECT_EQ(failure.exit_code, std::nullopt);
    EXPECT_EQ(failure.stderr_category, std::nullopt);
}

}  // namespace
