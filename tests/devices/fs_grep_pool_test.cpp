// A tree searched on several threads answers exactly what one thread answers: the
// same matches in the walk's order, cut at the same limit, with the same files
// left out. Files of very different sizes make the threads finish out of order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "devices/fs_tools.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

const devices::GrantedRoots kRoots = {"Documents"};

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Lines of filler with the needle on some of them; `lines` long.
std::string text_with_needles(int lines, int every, int seed) {
    std::string text;
    for (int k = 0; k < lines; ++k) {
        text += "alpha bravo charlie " + std::to_string(seed * 1000 + k);
        if ((k + seed) % every == 0) text += " the Zebracorn";
        text += "\n";
    }
    return text;
}

class FsGrepPoolTest : public ::testing::Test {
protected:
    FsGrepPoolTest() {
        const fs::path docs = home_.root() / "Documents";
        for (int d = 0; d < 12; ++d) {
            for (int f = 0; f < 9; ++f) {
                const int seed = d * 9 + f;
                // Every seventh file is large with its needles late, so it finishes last.
                const int lines = seed % 7 == 0 ? 40000 : 20 + seed % 5;
                const int every = seed % 7 == 0 ? 9973 : 3 + seed % 4;
                const std::string ext = seed % 4 == 0 ? ".log" : ".txt";
                write_file(docs / ("d" + std::to_string(d)) / ("s" + std::to_string(f % 3)) /
                               ("f" + std::to_string(seed) + ext),
                           text_with_needles(lines, every, seed));
            }
        }
        // What every search leaves out, placed among the files searched.
        write_file(docs / "d3/s1/binary.txt", std::string("zebracorn\0zebracorn\n", 20));
        write_file(docs / "d3/s1/.hidden.txt", "zebracorn\n");
        std::string oversized = text_with_needles(200000, 5, 7);  // past the 4 MiB a file may have
        write_file(docs / "d5/big.txt", oversized);
        ::mkfifo((docs / "d5/s0/pipe.txt").c_str(), 0600);  // opening it is refused
        fs::create_symlink(docs / "d0/s0/f0.log", docs / "d6/link.txt");
        fs::create_symlink(docs / "missing.txt", docs / "d6/dangling.txt");
        write_file(docs / "d7/s2/empty.txt", "");
        write_file(docs / "d8/s1/no-final-feed.txt", "one\ntwo zebracorn");
    }

    static devices::FsGrepResult grep(const devices::FsGrepArgs& args, std::size_t threads) {
        auto result = devices::device_fs_grep(args, kRoots, threads);
        EXPECT_TRUE(result);
        return result ? *result : devices::FsGrepResult{};
    }

    testing_support::TempHome home_;
};

void expect_same(const devices::FsGrepResult& one, const devices::FsGrepResult& many, const std::string& label) {
    EXPECT_EQ(many.truncated, one.truncated) << label;
    ASSERT_EQ(many.matches.size(), one.matches.size()) << label;
    for (std::size_t k = 0; k < one.matches.size(); ++k) {
        const auto& a = one.matches[k];
        const auto& b = many.matches[k];
        ASSERT_TRUE(a.path == b.path && a.line == b.line && a.text == b.text)
            << label << ": match " << k << " is " << b.path << ":" << b.line << " on many threads, " << a.path << ":"
            << a.line << " on one";
    }
}

TEST_F(FsGrepPoolTest, ManyThreadsAnswerWhatOneThreadDoes) {
    const auto all = grep({"Documents", "zebracorn", std::nullopt, true, 2000}, 1);
    ASSERT_FALSE(all.truncated);
    ASSERT_GT(all.matches.size(), 300u);
    const std::uint64_t total = all.matches.size();
    // The limit falls in the first file, in a large file mid-tree, on a file's last
    // match, just short of the whole and just past it.
    struct Case {
        std::string label;
        devices::FsGrepArgs args;
    };
    const std::vector<Case> cases = {
        {"everything", {"Documents", "zebracorn", std::nullopt, true, 2000}},
        {"limit of one: the rest is never taken", {"Documents", "zebracorn", std::nullopt, true, 1}},
        {"limit mid-tree", {"Documents", "zebracorn", std::nullopt, true, total / 2}},
        {"limit one short of all", {"Documents", "zebracorn", std::nullopt, true, total - 1}},
        {"limit exactly all", {"Documents", "zebracorn", std::nullopt, true, total}},
        {"case counts", {"Documents", "Zebracorn", std::nullopt, false, 2000}},
        {"case counts, no match", {"Documents", "zebracorn", std::nullopt, false, 2000}},
        {"glob", {"Documents", "zebracorn", "*.log", true, 2000}},
        {"glob, limit mid-tree", {"Documents", "zebracorn", "*.log", true, 17}},
        {"a folder below", {"Documents/d5", "zebracorn", std::nullopt, true, 2000}},
    };
    for (const auto& c : cases) {
        const auto one = grep(c.args, 1);
        for (std::size_t threads : {2, 4, 8}) {
            expect_same(one, grep(c.args, threads), c.label + " on " + std::to_string(threads) + " threads");
        }
    }
    // The cut falls where the limit says, not where a thread happened to stop.
    const auto half = grep({"Documents", "zebracorn", std::nullopt, true, total / 2}, 4);
    EXPECT_TRUE(half.truncated);
    ASSERT_EQ(half.matches.size(), total / 2);
    EXPECT_EQ(half.matches.back().line, all.matches[total / 2 - 1].line);
    EXPECT_EQ(half.matches.back().path, all.matches[total / 2 - 1].path);
    EXPECT_FALSE(grep({"Documents", "zebracorn", std::nullopt, true, total}, 4).truncated);
    // Nothing from the files every search leaves out.
    for (const auto& match : all.matches) {
        EXPECT_EQ(match.path.find("big.txt"), std::string::npos);
        EXPECT_EQ(match.path.find("binary"), std::string::npos);
        EXPECT_EQ(match.path.find("link"), std::string::npos);
        EXPECT_EQ(match.path.find("hidden"), std::string::npos);
    }
}

// The same search asked again and again on many threads: a race would show as a
// different answer now and then.
TEST_F(FsGrepPoolTest, RepeatedSearchesAgree) {
    const devices::FsGrepArgs args{"Documents", "zebracorn", std::nullopt, true, 150};
    const auto one = grep(args, 1);
    for (int round = 0; round < 20; ++round) expect_same(one, grep(args, 4), "round " + std::to_string(round));
}

}  // namespace

// A tree wider than the files and folders the walk may keep queued: the walking
// thread searches batches itself while it waits, and folders close as batches are
// taken. The answer is still the one thread's.
TEST(FsGrepWideTreeTest, TreesBeyondTheQueueAnswerWhatOneThreadDoes) {
    testing_support::TempHome home;
    const fs::path docs = home.root() / "Documents";
    for (int d = 0; d < 300; ++d) {
        for (int f = 0; f < 5; ++f) {
            const int seed = d * 5 + f;
            write_file(docs / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt"),
                       text_with_needles(seed % 11 == 0 ? 3000 : 8, 5, seed));
        }
    }
    const auto grep = [&](std::uint64_t limit, std::size_t threads) {
        auto result = devices::device_fs_grep({"Documents", "zebracorn", std::nullopt, true, limit}, kRoots, threads);
        EXPECT_TRUE(result);
        return result ? *result : devices::FsGrepResult{};
    };
    const auto all = grep(2000, 1);
    ASSERT_TRUE(all.truncated);  // more needles than any limit
    for (std::uint64_t limit : {1, 7, 600, 1999, 2000}) {
        const auto one = grep(limit, 1);
        for (std::size_t threads : {2, 4, 8}) {
            expect_same(one, grep(limit, threads), "limit " + std::to_string(limit) + " on " + std::to_string(threads));
        }
    }
}

// A file is read up to the size it had when opened, without the read that would find
// its end: files whose size falls on or beside the read block's edge lose no line.
TEST(FsGrepBlockEdgeTest, FilesOnTheBlockEdgeKeepTheirLastLines) {
    testing_support::TempHome home;
    const fs::path docs = home.root() / "Documents";
    const std::size_t block = 1 << 20;
    struct Case {
        std::string name;
        std::size_t size;
        bool final_feed;
    };
    const std::vector<Case> cases = {
        {"a1", block - 1, true},  {"a2", block, true},  {"a3", block + 1, true},  {"a4", 2 * block, true},
        {"b1", block - 1, false}, {"b2", block, false}, {"b3", block + 1, false}, {"b4", 3 * block, false},
        {"c1", 100, false},       {"c2", 9, false},
    };
    std::vector<std::pair<std::string, std::uint64_t>> expected;  // name, line of the needle
    for (const auto& c : cases) {
        // Lines of filler, then the needle alone on the last line.
        const std::string last = std::string("Zebracorn") + (c.final_feed ? "\n" : "");
        std::string text;
        std::uint64_t line = 1;
        for (std::size_t body = c.size - last.size(); text.size() < body; ++line) {
            const std::size_t length = std::min<std::size_t>(64, body - text.size());
            text += std::string(length - 1, 'x') + "\n";
        }
        text += last;
        ASSERT_EQ(text.size(), c.size) << c.name;
        write_file(docs / (c.name + ".txt"), text);
        expected.emplace_back(c.name, line);
    }
    for (std::size_t threads : {1, 4}) {
        auto tree = devices::device_fs_grep({"Documents", "zebracorn", std::nullopt, true, 2000}, kRoots, threads);
        ASSERT_TRUE(tree);
        std::vector<std::pair<std::string, std::uint64_t>> found;
        for (const auto& match : tree->matches) {
            found.emplace_back(fs::path(match.path).stem().string(), match.line);
        }
        EXPECT_EQ(found, expected) << threads << " threads";
    }
    for (const auto& [name, line] : expected) {
        auto direct =
            devices::device_fs_grep({"Documents/" + name + ".txt", "ZEBRACORN", std::nullopt, true, 5}, kRoots);
        ASSERT_TRUE(direct);
        ASSERT_EQ(direct->matches.size(), 1u) << name;
        EXPECT_EQ(direct->matches[0].line, line) << name;
    }
}

// A folder of more entries than one read of the directory returns is read whole, and
// its files are searched in byte order of their names.
TEST(FsGrepWideTreeTest, AFolderOfThousandsOfFilesIsReadWhole) {
    testing_support::TempHome home;
    const fs::path flat = home.root() / "Documents" / "flat";
    constexpr int kFiles = 3000;
    for (int k = 0; k < kFiles; ++k)
        write_file(flat / ("a-rather-long-file-name-" + std::to_string(k) + ".txt"), "zebracorn\n");
    auto listed = devices::device_fs_list({"Documents/flat", false, false, 5000}, kRoots);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->entries.size(), static_cast<std::size_t>(kFiles));
    for (std::size_t threads : {1, 4}) {
        auto found = devices::device_fs_grep({"Documents", "zebracorn", std::nullopt, true, 2000}, kRoots, threads);
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->truncated);
        ASSERT_EQ(found->matches.size(), 2000u);
        EXPECT_TRUE(std::ranges::is_sorted(found->matches, {}, &devices::FsGrepMatch::path)) << threads << " threads";
    }
}
