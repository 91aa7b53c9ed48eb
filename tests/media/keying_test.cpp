// Keying with a stand-in ffmpeg (the exact command line, where ffmpeg is found,
// what is left on disk) and with the real one (the WebM really has alpha).
#include "media/keying.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/tool_process.hpp"
#include "support/env_override.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using media::FfmpegExitReason;
using media::FfmpegFailure;

// A file that cannot be opened reads as empty text, so a missing output fails the comparison and
// throws nothing.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces what the file held before; the parent folder must already exist.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Enough of an MP4 head for the input check; only stand-ins read past it.
constexpr std::string_view kMp4Head{"\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2", 24};

class Keying : public testing::Test {
protected:
    void SetUp() override {
        // bin stands for the folder beside the program, path for a PATH entry, and empty for a
        // place where no ffmpeg can be found.
        for (const auto* name : {"bin", "path", "out", "empty"}) fs::create_directories(root() / name);
        input_ = root() / "clip.greenscreen.mp4";
        // The head contains zero bytes, so it is passed as a view with its length of 24; a plain C
        // string would stop at the first byte.
        write_file(input_, kMp4Head);
        output_ = root() / "out" / "03-transition.webm";
    }

    const fs::path& root() const { return home_.root(); }

    // A stand-in ffmpeg in `folder` that writes its arguments to argv.txt and
    // `output_bytes` to its last argument, then exits with `code`.
    fs::path install_stand_in(const fs::path& folder, const std::string& output_bytes = "webm", int code = 0) {
        // The empty shell loop leaves the last argument in $last, which is where ffmpeg takes its
        // output path. argv.txt appears only if the program was run, so its absence proves that it
        // was not. The output bytes go between single quotes and must not contain one. Installing
        // again in the same folder replaces the script.
        const auto program = folder / "ffmpeg";
        std::ofstream(program) << "#!/bin/sh\n"
                               << "printf '%s\\n' \"$@\" > '" << (folder / "argv.txt").string() << "'\n"
                               << "for last; do :; done\n"
                               << "printf '%s' '" << output_bytes << "' > \"$last\"\n"
                               << "exit " << code << "\n";
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }

    // With no folder given, the search beside the program looks in the empty one, which leaves
    // PATH to decide.
    base::Status key(std::optional<FfmpegFailure>* failure, fs::path beside = {}) {
        media::KeyingOptions options;
        options.executable_dir = beside.empty() ? root() / "empty" : beside;
        return media::transcode_keyed_webm(input_, output_, failure, options);
    }

    testing_support::TempHome home_;
    fs::path input_;
    fs::path output_;
};

TEST_F(Keying, RunsTheExactCommandLineIntoAStagedFileAndPublishesIt) {
    install_stand_in(root() / "bin");
    // Starts out filled, so the check after the run proves that success clears an old record.
    std::optional<FfmpegFailure> failure = FfmpegFailure{};
    ASSERT_TRUE(key(&failure, root() / "bin"));
    EXPECT_FALSE(failure);
    EXPECT_EQ(read_all(output_), "webm");
    EXPECT_FALSE(fs::exists(media::staged_keying_path(output_)));

    // The staged file sits in the same folder as the output, so it can be renamed into place
    // without crossing file systems.
    const std::string staged = (root() / "out" / "03-transition.webm.keying.tmp").string();
    // The first three arguments come from the runner, the rest from the keying job. chromakey
    // writes its result into the alpha plane, so the pixel format must be one with alpha,
    // yuva420p. Alternate reference frames are off because ffmpeg's libvpx encoder does not
    // support them with alpha. With -b:v 0 the -crf value sets a constant quality for VP9. The
    // format is named because the .tmp ending tells ffmpeg nothing.
    const std::string expected = "-hide_banner\n-nostdin\n-y\n-i\n" + input_.string() +
                                 "\n-vf\nchromakey=0x00FF00:0.22:0.10,despill=type=green:mix=0.5:expand=0.1,"
                                 "format=yuva444p,format=yuva420p\n-an\n-c:v\nlibvpx-vp9\n-pix_fmt\nyuva420p\n"
                                 "-crf\n28\n-b:v\n0\n-deadline\ngood\n-cpu-used\n4\n-auto-alt-ref\n0\n-f\nwebm\n" +
                                 staged + "\n";
    EXPECT_EQ(read_all(root() / "bin" / "argv.txt"), expected);
}

TEST_F(Keying, PrefersTheCopyBesideTheProgramAndSkipsAFolderOfThatName) {
    install_stand_in(root() / "path", "from-path");
    // PATH is replaced, not extended, so an ffmpeg installed on the machine cannot be picked up.
    testing_support::EnvOverride path({{"PATH", (root() / "path").string()}});

    install_stand_in(root() / "bin", "beside");
    ASSERT_TRUE(key(nullptr, root() / "bin"));
    EXPECT_EQ(read_all(output_), "beside");

    // A directory called ffmpeg exists and may even carry the execute bit, so the search must ask
    // for a file before it settles on a path.
    fs::create_directories(root() / "dirbin" / "ffmpeg");
    ASSERT_TRUE(key(nullptr, root() / "dirbin"));
    EXPECT_EQ(read_all(output_), "from-path");
}

TEST_F(Keying, MissingFfmpegGivesTheNotFoundRecord) {
    // Together with the default folder in key this closes both places where ffmpeg is looked for.
    testing_support::EnvOverride path({{"PATH", (root() / "empty").string()}});
    std::optional<FfmpegFailure> failure;
    const auto keyed = key(&failure);
    ASSERT_FALSE(keyed);
    EXPECT_EQ(keyed.error(),
              "ffmpeg not found: no bundled sidecar next to the app, and no ffmpeg on the system PATH. In dev, make "
              "sure ffmpeg is on PATH; release builds should bundle the binaries/ffmpeg sidecar.");
    ASSERT_TRUE(failure);
    EXPECT_EQ(media::ffmpeg_failure_json(*failure).dump(),
              R"({"exit_reason":"not_found","exit_code":null,"elapsed_ms":0,"last_frame":null,)"
              R"("last_media_time_ms":null,"last_speed":null,"stderr_category":null})");
}

TEST_F(Keying, FailuresLeaveTheFormerOutputAndNoStagedFile) {
    // An earlier good result: it must survive because ffmpeg writes to the staged file, and only a
    // finished run may replace it.
    write_file(output_, "good old video");
    const auto staged = media::staged_keying_path(output_);

    struct Case {
        std::string name;
        std::string output_bytes;
        int code;
        std::string error_start;
        bool has_record;
    };
    // An empty file after exit code 0 is still a failure, but ffmpeg itself did not fail, so there
    // is no record for it. With a non-zero exit even written bytes are thrown away.
    const std::vector<Case> cases = {
        {"empty output", "", 0, "ffmpeg produced an empty keyed WebM", false},
        {"non-zero exit", "partial", 1, "ffmpeg exit code 1: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Left over from before, so each case also shows that an old staged file neither blocks
        // the run nor stays behind.
        write_file(staged, "left from an interrupted run");
        install_stand_in(root() / "bin", c.output_bytes, c.code);
        std::optional<FfmpegFailure> failure;
        const auto keyed = key(&failure, root() / "bin");
        ASSERT_FALSE(keyed);
        EXPECT_TRUE(keyed.error().starts_with(c.error_start)) << keyed.error();
        EXPECT_EQ(failure.has_value(), c.has_record);
        EXPECT_EQ(read_all(output_), "good old video");
        EXPECT_FALSE(fs::exists(staged));
    }
}

TEST_F(Keying, RefusesInputThatIsNotIsoMediaBeforeRunningFfmpeg) {
    install_stand_in(root() / "bin");
    // A playlist under an .mp4 name: ffmpeg goes by content when it picks a format and would open
    // the entries listed, so the file's first bytes have to be checked and not its name.
    write_file(input_, "#EXTM3U\n#EXTINF:1,\nhttp://127.0.0.1:9/segment.ts\n");
    std::optional<FfmpegFailure> failure;
    const auto keyed = key(&failure, root() / "bin");
    ASSERT_FALSE(keyed);
    EXPECT_NE(keyed.error().find("Invalid data found when processing input"), std::string::npos) << keyed.error();
    // The message has ffmpeg's wording, but no run took place, so the record stays empty.
    EXPECT_FALSE(failure);
    EXPECT_FALSE(fs::exists(root() / "bin" / "argv.txt"));
    EXPECT_FALSE(fs::exists(output_));
}

TEST_F(Keying, ChecksThePathsItIsGiven) {
    install_stand_in(root() / "bin");
    media::KeyingOptions options;
    options.executable_dir = root() / "bin";
    // A bare file name has an empty parent path.
    EXPECT_EQ(media::transcode_keyed_webm(input_, "out.webm", nullptr, options).error(),
              "video output has no parent directory");
    // Joining an empty name leaves a trailing separator, so the parent is there but the file name
    // is empty.
    EXPECT_EQ(media::transcode_keyed_webm(input_, root() / "out" / "", nullptr, options).error(),
              "invalid video output file name");
    // The byte 0xFF makes the path invalid as UTF-8.
    EXPECT_EQ(media::transcode_keyed_webm(root() / "bad\xff.mp4", output_, nullptr, options).error(),
              "invalid input path");
}

// The real ffmpeg from PATH on a generated 64x64 clip: a red square on pure green.
class RealFfmpeg : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, which is why the tests may use ffmpeg_
        // without checking it.
        ffmpeg_ = platform::find_program_on_path("ffmpeg");
        if (!ffmpeg_) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
    }

    // Runs ffmpeg for the test's own fixtures and checks.
    void run(const std::vector<std::string>& arguments) {
        // Calls the process layer directly, so fixtures do not depend on the runner being tested.
        // The assertions leave only this helper; after a failure the test body goes on.
        platform::ToolProcessRequest request;
        request.program = *ffmpeg_;
        request.arguments = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
        request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
        const auto ran = platform::run_tool_process(request);
        ASSERT_TRUE(ran) << ran.error().message;
        ASSERT_EQ(ran->exit_code, 0) << ran->stderr_text;
    }

    std::optional<fs::path> ffmpeg_;
    testing_support::TempHome home_;
};

TEST_F(RealFfmpeg, KeyedWebmIsTransparentWhereTheClipWasGreen) {
    const auto clip = home_.root() / "clip.greenscreen.mp4";
    // The square covers pixels 16 to 47 both ways, which puts the points sampled below well away
    // from its edges.
    run({"-f", "lavfi", "-i", "color=c=0x00FF00:s=64x64:d=1:r=10,drawbox=x=16:y=16:w=32:h=32:color=red:t=fill",
         "-c:v", "libx264", "-pix_fmt", "yuv420p", clip.string()});

    const auto output = home_.root() / "03-transition.webm";
    std::optional<FfmpegFailure> failure;
    media::KeyingOptions options;
    // No ffmpeg lies in this folder, so the search falls through to PATH.
    options.executable_dir = home_.root();
    const auto keyed = media::transcode_keyed_webm(clip, output, &failure, options);
    ASSERT_TRUE(keyed) << keyed.error();
    EXPECT_EQ(read_all(output).substr(0, 4), "\x1A\x45\xDF\xA3");  // a Matroska/WebM header

    // ffmpeg's own VP9 decoder ignores the alpha plane; libvpx reads it.
    const auto frame = home_.root() / "frame.rgba";
    // The decoder is named before -i because an option there applies to the input. Raw RGBA has no
    // header, so one frame is exactly 64 * 64 * 4 = 16384 bytes.
    run({"-c:v", "libvpx-vp9", "-i", output.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba",
         frame.string()});
    const std::string pixels = read_all(frame);
    ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
    // Rows follow one another with four bytes a pixel and alpha last, so (2, 2) is at (2 * 64 + 2)
    // * 4 + 3 = 523. Without the cast a signed char would give -1 for 255.
    auto alpha = [&](int x, int y) { return static_cast<unsigned char>(pixels[(y * 64 + x) * 4 + 3]); };
    EXPECT_EQ(alpha(2, 2), 0);
    EXPECT_EQ(alpha(61, 61), 0);
    EXPECT_EQ(alpha(32, 32), 255);
}

TEST_F(RealFfmpeg, ATextFileIsClassifiedAsInvalidInput) {
    const auto text = home_.root() / "notes.mp4";
    write_file(text, "these are notes, not a video\n");
    FfmpegFailure failure;
    // Going straight to the runner passes by the check of the file head, so the text being
    // classified is ffmpeg's own.
    const auto ran = media::run_ffmpeg(
        *ffmpeg_, media::keying_job_arguments(text.string(), (home_.root() / "x.webm.keying.tmp").string()), &failure);
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().starts_with("ffmpeg exit code 1: ")) << ran.error();
    EXPECT_EQ(failure.exit_reason, FfmpegExitReason::nonzero_exit);
    EXPECT_EQ(failure.stderr_category, media::FfmpegStderrCategory::invalid_input);

    // Through the keying step the same file is refused before ffmpeg starts.
    std::optional<FfmpegFailure> record;
    const auto keyed = media::transcode_keyed_webm(text, home_.root() / "x.webm", &record);
    ASSERT_FALSE(keyed);
    EXPECT_NE(keyed.error().find("Invalid data found when processing input"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Keying, TheDownloadsKeyingStepCarriesTheRecordAsJson) {
    install_stand_in(root() / "bin", "", 1);
    media::KeyingOptions options;
    options.executable_dir = root() / "bin";
    // The service carries the options into its calls, so the caller passes only the two paths.
    const auto service = media::ffmpeg_keying_service(options);
    const auto keyed = service.key(input_, output_);
    ASSERT_FALSE(keyed);
    EXPECT_TRUE(keyed.error().message.starts_with("ffmpeg exit code 1"));
    ASSERT_TRUE(keyed.error().ffmpeg_failure);
    // The record arrives as JSON here, so the reason is compared as text and not as the enum.
    EXPECT_EQ((*keyed.error().ffmpeg_failure)["exit_reason"], "nonzero_exit");

    // Puts a working script at the same path, which shows that the same service can succeed after
    // a failed call.
    install_stand_in(root() / "bin", "webm");
    EXPECT_TRUE(service.key(input_, output_));
    EXPECT_EQ(read_all(output_), "webm");
}

}  // namespace
