// Green-screen keying through our runner (transcode_keyed_webm: locating
// ffmpeg, the staged file, polling, standard error captured, the checks and
// the rename) next to the same ffmpeg command started bare and waited for.
// Both sides run alternately in each round on one generated clip that takes
// over a second to key, so machine noise lands on both.
//
//   bench_keying [--rounds N] [--seconds S]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "media/keying.hpp"
#include "platform/tool_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// Starts the program with its output and errors on the null device and waits.
int run_bare(const fs::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    std::string name = program.string();
    argv.push_back(name.data());
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    int seconds = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--seconds" && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
    }
    const auto ffmpeg = platform::find_program_on_path("ffmpeg");
    if (!ffmpeg) {
        std::fprintf(stderr, "ffmpeg is not on PATH (scripts/install-deps.sh installs it)\n");
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "pembly-bench-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    const fs::path clip = root / "clip.greenscreen.mp4";

    // A 640x360 clip at 30 frames a second: a moving red figure on pure green.
    const std::string source = "color=c=0x00FF00:s=640x360:d=" + std::to_string(seconds) +
                               ":r=30,drawbox=x='mod(t*120,400)':y=80:w=200:h=200:color=red:t=fill";
    if (run_bare(*ffmpeg, {"-hide_banner", "-nostdin", "-y", "-f", "lavfi", "-i", source, "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", clip.string()}) != 0) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }

    const fs::path bare_out = root / "bare.webm";
    const fs::path ours_out = root / "ours.webm";
    std::vector<std::string> bare_args = {"-hide_banner", "-nostdin", "-y"};
    for (auto& argument : media::keying_job_arguments(clip.string(), bare_out.string())) bare_args.push_back(argument);

    std::vector<double> bare_ms;
    std::vector<double> ours_ms;
    auto bare_run = [&]() -> bool {
        const auto start = Clock::now();
        if (run_bare(*ffmpeg, bare_args) != 0) {
            std::fprintf(stderr, "the bare run failed\n");
            return false;
        }
        bare_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return true;
    };
    auto our_run = [&]() -> bool {
        const auto start = Clock::now();
        media::KeyingOptions options;
        options.executable_dir = root;  // no bundled copy: PATH decides, as for the bare run
        if (auto keyed = media::transcode_keyed_webm(clip, ours_out, nullptr, options); !keyed) {
            std::fprintf(stderr, "keying failed: %s\n", keyed.error().c_str());
            return false;
        }
        ours_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return true;
    };
    for (int round = 0; round < rounds; ++round) {
        // Each side goes first in every other round.
        const bool ok = round % 2 == 0 ? bare_run() && our_run() : our_run() && bare_run();
        if (!ok) return 1;
        std::fprintf(stderr, "round %d: bare %.0f ms, ours %.0f ms\n", round + 1, bare_ms.back(), ours_ms.back());
    }
    const double bare = median(bare_ms);
    const double ours = median(ours_ms);
    std::printf("keying: ours %.0f ms, bare ffmpeg %.0f ms, ratio %.3f (goal <= 1.05)\n", ours, bare, ours / bare);
    std::printf("RESULT keying ours_ms=%.0f bare_ms=%.0f ratio=%.3f\n", ours, bare, ours / bare);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
