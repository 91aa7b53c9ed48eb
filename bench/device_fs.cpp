// The assistant's search tools next to the standard programs: device_fs_grep
// (case-insensitive) against `grep -rniF` / `grep -niF`, against single-threaded
// ripgrep (`rg -i -F -n -j1`) and, on the tree, against ripgrep on every core as users
// run it (`rg -i -F -n`), device_fs_find against `find -name`, on five kinds of
// text: a generated tree of ASCII files, one large file of non-ASCII text, and
// single lines of 64 MiB and of 256 MiB, ASCII and not. Like is compared with like:
// the programs write their matches to a file (to /dev/null grep would stop at the
// first match) and are started directly, not through a shell; every side reads every
// byte and reports every matching line. The sides take turns going first, and the
// page cache is warm for all.
//
//   bench_device_fs [--rounds N] [--files N] [--keep] [--only KIND] [--threads N] [--ours-only]
//
// --threads searches a tree on N threads instead of as many as the tool picks (1: as
// it searched before it used several).
// --only runs the kinds whose name starts with KIND ("ascii tree", "one line" ...).
// --ours-only times our search alone, for a profiler to watch (no reference programs).
// The tree: N files (default 20000) of about 10 KiB on average, none over
// 4 MiB, no dot-names, in 200 folders; a needle that occurs in a few dozen lines.
// The same kind of tree at 28, 111 and 444 MB (2,750, 11,000 and 44,000 files) shows
// how the search scales with the tree.
// Each kind prints the rounds' pairs (ours/reference, ms) and the medians' ratio.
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
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        // A missing reference tool would otherwise read as a very fast one.
        std::fprintf(stderr, "cannot start %s (bash scripts/install-deps.sh installs the reference tools)\n", args[0]);
        std::exit(1);
    }
    ::waitpid(pid, nullptr, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return ms;
}

const std::vector<std::string>& non_ascii_words() {
    static const std::vector<std::string> words = {"\xCE\x9F\xCE\xB4\xCF\x8C\xCF\x82",
                                                   "\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xBF\xCF\x82",
                                                   "\xD0\x9C\xD0\xB8\xD1\x80",
                                                   "\xD0\xB4\xD0\xBE\xD0\xBC",
                                                   "caf\xC3\xA9",
                                                   "Stra\xC3\x9F"
                                                   "e",
                                                   "\xE6\x97\xA5\xE6\x9C\xAC"};
    return words;
}

// One large file of lines of Greek and Cyrillic words with the needle in a few.
std::uint64_t make_non_ascii_file(const fs::path& file, std::size_t bytes) {
    std::mt19937 random(11);
    const auto& words = non_ascii_words();
    std::string text;
    while (text.size() < bytes) {
        for (int w = 0; w < 10; ++w) text += words[random() % words.size()] + " ";
        if (random() % 20000 == 0) text += "the ZEBRAC\xC3\x93RN needle ";
        text += "\n";
    }
    std::ofstream(file, std::ios::binary) << text;
    return text.size();
}

// One large file that is a single line of those words, the needle near its end.
std::uint64_t make_non_ascii_line_file(const fs::path& file, std::size_t bytes) {
    std::mt19937 random(13);
    const auto& words = non_ascii_words();
    std::string text;
    while (text.size() < bytes) text += words[random() % words.size()] + " ";
    text += "the ZEBRAC\xC3\x93RN needle";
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
    std::string path;    // what both sides search
    std::string needle;  // as the user types it
};

// The reference programs' command lines for one kind: grep, then ripgrep on one thread,
// and for a tree ripgrep as users run it, on every core (one file it reads on one).
std::vector<std::vector<std::string>> references(const Kind& kind, bool tree) {
    std::vector<std::vector<std::string>> programs = {
        {"grep", tree ? "-rniF" : "-niF", kind.needle, kind.path},
        {"rg", "--no-config", "-i", "-F", "-n", "-j1", "--", kind.needle, kind.path}};
    if (tree) programs.push_back({"rg", "--no-config", "-i", "-F", "-n", "--", kind.needle, kind.path});
    return programs;
}

std::uint64_t lines_in(const fs::path& file) {
    std::ifstream in(file);
    std::uint64_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

std::string pairs_text(const std::vector<double>& ours, const std::vector<double>& ref) {
    std::string text;
    for (std::size_t r = 0; r < ours.size(); ++r) text += (r ? " " : "") + fixed(ours[r], 1) + "/" + fixed(ref[r], 1);
    return text;
}

int main(int argc, char** argv) {
    int rounds = 7;
    int files = 20000;
    bool keep = false;
    bool ours_only = false;
    std::string only;
    std::size_t threads = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (arg == "--files" && i + 1 < argc) files = std::atoi(argv[++i]);
        else if (arg == "--keep") keep = true;
        else if (arg == "--ours-only") ours_only = true;
        else if (arg == "--only" && i + 1 < argc) only = argv[++i];
        else if (arg == "--threads" && i + 1 < argc) threads = static_cast<std::size_t>(std::atoi(argv[++i]));
    }
    std::string pattern = (fs::temp_directory_path() / "pembly-bench-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    const fs::path tree = root / "tree";
    const fs::path singles = root / "singles";
    fs::create_directories(singles);
    // Only what the kinds asked for is written: the single files alone are 700 MB.
    const auto wanted = [&](std::string_view name) { return name.starts_with(only); };
    const std::uint64_t bytes = make_tree(tree, files);
    // The trees of growing size, each with its own files.
    struct SizedTree {
        std::string kind;
        int files;
    };
    const std::vector<SizedTree> sized_trees = {
        {"ascii 28MB tree", 2750}, {"ascii 111MB tree", 11000}, {"ascii 444MB tree", 44000}};
    std::vector<std::string> tree_paths = {tree.string()};
    for (const auto& sized : sized_trees) {
        if (!wanted(sized.kind)) continue;
        const fs::path path = root / ("tree-" + std::to_string(sized.files));
        const std::uint64_t sized_bytes = make_tree(path, sized.files);
        std::fprintf(stderr, "%s: %d files, %.1f MB\n", sized.kind.c_str(), sized.files,
                     static_cast<double>(sized_bytes) / 1e6);
        tree_paths.push_back(path.string());
    }
    const std::uint64_t non_ascii =
        wanted("non-ascii text") ? make_non_ascii_file(singles / "non-ascii.txt", 64u << 20) : 0;
    if (wanted("one line")) make_one_line_file(singles / "one-line.txt", 64u << 20);
    if (wanted("one line non-ascii")) make_non_ascii_line_file(singles / "one-line-non-ascii.txt", 64u << 20);
    if (wanted("one line 256")) make_one_line_file(singles / "one-line-256.txt", 256u << 20);
    if (wanted("one line non-ascii 256")) {
        make_non_ascii_line_file(singles / "one-line-non-ascii-256.txt", 256u << 20);
    }
    std::fprintf(stderr, "tree: %d files, %.1f MB; non-ASCII file %.1f MB; single lines of 64 and 256 MiB; in %s\n",
                 files, static_cast<double>(bytes) / 1e6, static_cast<double>(non_ascii) / 1e6, root.c_str());
    const devices::GrantedRoots roots = {root.string()};
    const fs::path output = root / "grep-output";

    const std::string cornish = "zebrac\xC3\xB3rn";
    std::vector<Kind> kinds = {
        {"ascii tree", tree.string(), "zebracorn"},
        {"non-ascii text", (singles / "non-ascii.txt").string(), cornish},
        {"one line", (singles / "one-line.txt").string(), "zebracorn"},
        {"one line non-ascii", (singles / "one-line-non-ascii.txt").string(), cornish},
        {"one line 256", (singles / "one-line-256.txt").string(), "zebracorn"},
        {"one line non-ascii 256", (singles / "one-line-non-ascii-256.txt").string(), cornish},
    };
    for (const auto& sized : sized_trees) {
        kinds.push_back({sized.kind, (root / ("tree-" + std::to_string(sized.files))).string(), "zebracorn"});
    }
    const char* tool_names[] = {"grep", "rg -j1", "rg"};
    const char* tool_keys[] = {"grep", "rg", "rg_all"};
    std::string results = "RESULT device_fs";
    for (const auto& kind : kinds) {
        if (!wanted(kind.name)) continue;
        const auto programs = ours_only
                                  ? std::vector<std::vector<std::string>>{}
                                  : references(kind, std::ranges::find(tree_paths, kind.path) != tree_paths.end());
        // Warm the cache and check that every side finds the same lines.
        const auto grep = [&] {
            const devices::FsGrepArgs args{kind.path, kind.needle, std::nullopt, true, 2000};
            return threads > 0 ? devices::device_fs_grep(args, roots, threads) : devices::device_fs_grep(args, roots);
        };
        auto found = grep();
        if (!found) return 1;
        std::fprintf(stderr, "%s: ours %zu matches", kind.name.c_str(), found->matches.size());
        for (std::size_t t = 0; t < programs.size(); ++t) {
            time_program(programs[t], output);
            std::fprintf(stderr, ", %s %llu", tool_names[t], static_cast<unsigned long long>(lines_in(output)));
        }
        std::fprintf(stderr, "\n");
        // Each round runs our search and every program once, starting at a different side.
        const std::size_t sides = programs.size() + 1;
        std::vector<double> ours;
        std::vector<std::vector<double>> ref(programs.size());
        for (int r = 0; r < rounds; ++r) {
            for (std::size_t turn = 0; turn < sides; ++turn) {
                const std::size_t side = (turn + static_cast<std::size_t>(r)) % sides;
                if (side == 0) {
                    ours.push_back(time_call([&] { (void)grep(); }));
                } else {
                    ref[side - 1].push_back(time_program(programs[side - 1], output));
                }
            }
        }
        std::string key = kind.name;
        std::ranges::replace(key, ' ', '_');
        std::ranges::replace(key, '-', '_');
        const double o = median(ours);
        if (ours_only) {
            std::string runs;
            for (double ms : ours) runs += (runs.empty() ? "" : " ") + fixed(ms, 1);
            std::printf("device_fs_grep, %s: ours %.1f ms; runs %s\n", kind.name.c_str(), o, runs.c_str());
        }
        for (std::size_t t = 0; t < programs.size(); ++t) {
            const double g = median(ref[t]);
            const std::string tool = tool_keys[t];
            const std::string goal = tool == "rg_all"                                    ? "1.0"
                                     : tool == "rg" && kind.name.starts_with("one line") ? "1.5"
                                                                                         : "1.2";
            std::printf("device_fs_grep, %s: ours %.1f ms, %s %.1f ms, ratio %.2f (goal <= %s); pairs %s\n",
                        kind.name.c_str(), o, tool_names[t], g, o / g, goal.c_str(), pairs_text(ours, ref[t]).c_str());
            const std::string prefix = std::string(" ") + tool_keys[t] + "_" + key;
            results += prefix + "_ours_ms=" + fixed(o, 1) + prefix + "_ref_ms=" + fixed(g, 1) + prefix +
                       "_ratio=" + fixed(o / g, 3);
        }
    }
    if (ours_only) {
        if (!keep) fs::remove_all(root);
        return 0;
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
