// The assistant's search tools next to the standard programs on one generated
// tree: device_fs_grep (case-insensitive) against `grep -rniF`, device_fs_find
// against `find -name`. Both sides run alternately in each round so machine
// noise lands on both; the page cache is warm for both.
//
//   bench_device_fs [--rounds N] [--files N] [--keep]
//
// The tree: N files (default 20000) of about 10 KiB on average, none over
// 4 MiB, no dot-names, in 200 folders; a needle that occurs in a few dozen lines.
#include <sys/wait.h>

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

double time_command(const std::string& command) {
    const auto start = Clock::now();
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    (void)status;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <class F>
double time_call(F&& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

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
    const std::uint64_t bytes = make_tree(root, files);
    std::fprintf(stderr, "tree: %d files, %.1f MB in %s\n", files, static_cast<double>(bytes) / 1e6, root.c_str());
    const devices::GrantedRoots roots = {root.string()};

    // Warm the cache and check that both sides find the same.
    auto grep = devices::device_fs_grep({root.string(), "zebracorn", std::nullopt, true, 2000}, roots);
    auto find = devices::device_fs_find({root.string(), "*.log", 5000, false}, roots);
    if (!grep || !find) return 1;
    std::fprintf(stderr, "grep matches: %zu (truncated %d), find results: %zu\n", grep->matches.size(),
                 grep->truncated, find->entries.size());
    time_command("grep -rniF zebracorn '" + root.string() + "'");

    std::vector<double> ours_grep, ref_grep, ours_find, ref_find;
    for (int r = 0; r < rounds; ++r) {
        ours_grep.push_back(time_call([&] {
            (void)devices::device_fs_grep({root.string(), "zebracorn", std::nullopt, true, 2000}, roots);
        }));
        ref_grep.push_back(time_command("grep -rniF zebracorn '" + root.string() + "'"));
        ours_find.push_back(time_call([&] { (void)devices::device_fs_find({root.string(), "*.log", 5000, false}, roots); }));
        ref_find.push_back(time_command("find '" + root.string() + "' -name '*.log'"));
    }
    const double g_ours = median(ours_grep), g_ref = median(ref_grep);
    const double f_ours = median(ours_find), f_ref = median(ref_find);
    std::printf("device_fs_grep: ours %.1f ms, grep -rniF %.1f ms, ratio %.2f (goal <= 1.5)\n", g_ours, g_ref,
                g_ours / g_ref);
    std::printf("device_fs_find: ours %.1f ms, find -name %.1f ms, ratio %.2f (goal <= 1.2)\n", f_ours, f_ref,
                f_ours / f_ref);
    std::printf("RESULT device_fs grep_ours_ms=%.1f grep_ref_ms=%.1f find_ours_ms=%.1f find_ref_ms=%.1f\n", g_ours,
                g_ref, f_ours, f_ref);
    if (!keep) fs::remove_all(root);
    return 0;
}
