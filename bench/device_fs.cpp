// The assistant's search tools next to the standard programs: device_fs_grep
// (case-insensitive) against `grep -rniF` / `grep -niF`, device_fs_find against
// `find -name`, on three kinds of text: a generated tree of ASCII files, one
// large file of non-ASCII text, and one large file without line breaks. Like is
// compared with like: grep writes its matches to a file (to /dev/null it would
// stop at the first match) and is started directly, not through a shell; both
// sides read every byte and report every matching line. The two sides take turns
// going first, and the page cache is warm for both.
//
//   bench_device_fs [--rounds N] [--files N] [--keep]
//
// The tree: N files (default 20000) of about 10 KiB on average, none over
// 4 MiB, no dot-names, in 200 folders; a needle that occurs in a few dozen lines.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "devices/fs_tools.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string fixed(double value, int digits) {
    char text[400];  // room for any double in fixed notation
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

std::uint64_t make_tree(const fs::path& root, int files) {
    std::mt19937 random(7);
    const std::vector<std::string> words = {"alpha", "Bravo", "charlie", "delta", "Echo", "foxtrot", "golf",
                                            "hotel", "India", "juliet", "kilo", "lima", "Mike", "november",
                                            "oscar", "papa", "quebec", "romeo", "Sierra", "tango"};
    std::uint64_t bytes = 0;
    int placed = 0;
    for (int i = 0; i < files; ++i) {
        const fs::path dir = root / ("d" + std::to_string(i % 200)) / ("s" + std::to_string(i % 7));
        fs::create_directories(dir);
        const std::string ext = i % 10 == 0 ? ".log" : ".txt";
        // Mostly small files with a few large ones, like a documents folder.
        std::size_t size = 2000 + random() % 14000;
        if (i % 1000 == 0) size = 1 << 20;
        std::string text;
        while (text.size() < size) {
            for (int w = 0; w < 12; ++w) text += words[random() % words.size()] + " ";
            if (placed < 40 && random() % 4000 == 0) {
                text += "the Zebracorn needle ";
                ++placed;
            }
            text += "\n";
        }
        std::ofstream(dir / ("file" + std::to_string(i) + ext), std::ios::binary) << text;
        bytes += text.size();
    }
    return bytes;
}

// Runs `argv` with its output going to `output`; answers the milliseconds it took.
double time_program(const std::vector<std::string>& argv, const fs::path& output) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) ::waitpid(pid, nullptr, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return ms;
}

// One large file of `lines` lines of Greek and Cyrillic words with the needle in a few.
std::uint64_t make_non_ascii_file(const fs::path& file, std::size_t bytes) {
    std::mt19937 random(11);
    const std::vector<std::string> words = {"\xCE\x9F\xCE\xB4\xCF\x8C\xCF\x82", "\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xBF\xCF\x82",
                                            "\xD0\x9C\xD0\xB8\xD1\x80", "\xD0\xB4\xD0\xBE\xD0\xBC",
                                            "caf\xC3\xA9", "Stra\xC3\x9F" "e", "\xE6\x97\xA5\xE6\x9C\xAC"};
    std::string text;
    while (text.size() < bytes) {
        for (int w = 0; w < 10; ++w) text += words[random() % words.size()] + " ";
        if (random() % 20000 == 0) text += "the ZEBRAC\xC3\x93RN needle ";
        text += "\n";
    }
    std::ofstream(file, std::ios::binary) << text;
    return text.size();
}

// One large file that is a single line, the needle near its end.
std::uint64_t make_one_line_file(const fs::path& file, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "alpha Bravo charlie delta Echo foxtrot ";
    text += "the Zebracorn needle";
    std::ofstream(file, std::ios::binary) << text;
    return text.size();
}

template <class F>
double time_call(F&& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

struct Kind {
    std::string name;
    std::string path;     // what both sides search
    std::string needle;   // as the user types it
    std::vector<std::string> reference;
};

int main(int argc, char** argv) {
    int rounds = 7;
    int files = 20000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (arg == "--files" && i + 1 < argc) files = std::atoi(argv[++i]);
        else if (arg == "--keep") keep = true;
    }
    std::string pattern = (fs::temp_directory_path() / "pembly-bench-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    const fs::path tree = root / "tree";
    const fs::path singles = root / "singles";
    fs::create_directories(singles);
    const std::uint64_t bytes = make_tree(tree, files);
    const std::uint64_t non_ascii = make_non_ascii_file(singles / "non-ascii.txt", 64u << 20);
    const std::uint64_t one_line = make_one_line_file(singles / "one-line.txt", 64u << 20);
    std::fprintf(stderr, "tree: %d files, %.1f MB; non-ASCII file %.1f MB; one-line file %.1f MB; in %s\n", files,
                 static_cast<double>(bytes) / 1e6, static_cast<double>(non_ascii) / 1e6,
                 static_cast<double>(one_line) / 1e6, root.c_str());
    const devices::GrantedRoots roots = {root.string()};
    const fs::path output = root / "grep-output";

    const std::vector<Kind> kinds = {
        {"ascii tree", tree.string(), "zebracorn", {"grep", "-rniF", "zebracorn", tree.string()}},
        {"non-ascii text", (singles / "non-ascii.txt").string(), "zebrac\xC3\xB3rn",
         {"grep", "-niF", "zebrac\xC3\xB3rn", (singles / "non-ascii.txt").string()}},
        {"one line", (singles / "one-line.txt").string(), "zebracorn",
         {"grep", "-niF", "zebracorn", (singles / "one-line.txt").string()}},
    };
    std::string results = "RESULT device_fs";
    for (const auto& kind : kinds) {
        // Warm the cache and check that both sides find the same lines.
        auto found = devices::device_fs_grep({kind.path, kind.needle, std::nullopt, true, 2000}, roots);
        if (!found) return 1;
        time_program(kind.reference, output);
        std::uint64_t reference_lines = 0;
        {
            std::ifstream in(output);
            std::string line;
            while (std::getline(in, line)) ++reference_lines;
        }
        std::fprintf(stderr, "%s: ours %zu matches, grep %llu\n", kind.name.c_str(), found->matches.size(),
                     static_cast<unsigned long long>(reference_lines));
        std::vector<double> ours, ref;
        for (int r = 0; r < rounds; ++r) {
            const auto run_ours = [&] {
                ours.push_back(time_call([&] {
                    (void)devices::device_fs_grep({kind.path, kind.needle, std::nullopt, true, 2000}, roots);
                }));
            };
            if (r % 2 == 0) run_ours();
            ref.push_back(time_program(kind.reference, output));
            if (r % 2 == 1) run_ours();
        }
        const double o = median(ours), g = median(ref);
        std::printf("device_fs_grep, %s: ours %.1f ms, grep %.1f ms, ratio %.2f (goal <= 1.2)\n", kind.name.c_str(), o,
                    g, o / g);
        std::string key = kind.name;
        std::ranges::replace(key, ' ', '_');
        std::ranges::replace(key, '-', '_');
        results += " grep_" + key + "_ours_ms=" + fixed(o, 1) + " grep_" + key + "_ref_ms=" + fixed(g, 1) + " grep_" + key +
                   "_ratio=" + fixed(o / g, 3);
    }

    std::vector<double> ours_find, ref_find;
    for (int r = 0; r < rounds; ++r) {
        const auto run_ours = [&] {
            ours_find.push_back(time_call([&] { (void)devices::device_fs_find({tree.string(), "*.log", 5000, false}, roots); }));
        };
        if (r % 2 == 0) run_ours();
        ref_find.push_back(time_program({"find", tree.string(), "-name", "*.log"}, output));
        if (r % 2 == 1) run_ours();
    }
    const double f_ours = median(ours_find), f_ref = median(ref_find);
    std::printf("device_fs_find: ours %.1f ms, find -name %.1f ms, ratio %.2f (goal <= 1.2)\n", f_ours, f_ref,
                f_ours / f_ref);
    std::printf("%s find_ours_ms=%.1f find_ref_ms=%.1f\n", results.c_str(), f_ours, f_ref);
    if (!keep) fs::remove_all(root);
    return 0;
}
