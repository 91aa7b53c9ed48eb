#include "shell/local_files.hpp"

#include "platform/device_files.hpp"
#include "support/temp_home.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The form the pages use: the whole absolute path as one encoded segment.
std::string encoded(const fs::path& path) {
    std::string out = "/";
    for (const unsigned char c : path.string()) {
        if (std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

std::string contents(const shell::LocalFile& file) {
    return platform::read_up_to(file.fd.get(), file.size + 1).value_or("<read failed>");
}

class LocalFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pembly-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        data_ = base_ / "data";
        write(data_ / "photo.png", "png bytes");
        write(data_ / "sub" / "clip.mp4", "mp4 bytes");
        write(data_ / "with space.PNG", "spaced");
        write(base_ / "data2" / "secret.txt", "neighbour");
        write(base_ / "outside" / "secret.txt", "outside");
        fs::create_symlink("../outside/secret.txt", data_ / "link.txt");
        fs::create_symlink("../outside", data_ / "dirlink");
        fs::create_symlink("photo.png", data_ / "alias.png");
        fs::create_directory_symlink("sub", data_ / "sub-alias");
        // Reached through a non-canonical spelling: the root is resolved too.
        scope_.roots.push_back(base_ / "outside" / ".." / "data");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    std::string not_allowed(const fs::path& path) const {
        return "path not allowed by the asset scope: " + path.string();
    }
    std::string not_found(const fs::path& path) const { return "asset not found: " + path.string(); }

    fs::path base_, data_;
    shell::LocalFileScope scope_;
};

TEST_F(LocalFilesTest, ServesFilesInsideTheScopeInBothForms) {
    struct Case {
        std::string url_path, bytes, content_type;
    };
    const std::vector<Case> cases{
        {data_.string() + "/photo.png", "png bytes", "image/png"},
        {encoded(data_ / "photo.png"), "png bytes", "image/png"},
        {encoded(data_ / "sub" / "clip.mp4"), "mp4 bytes", "video/mp4"},
        {encoded(data_ / "with space.PNG"), "spaced", "image/png"},
        {data_.string() + "/with%20space.PNG", "spaced", "image/png"},
        {encoded(data_ / "sub" / ".." / "photo.png"), "png bytes", "image/png"},
        {encoded(data_ / "." / "sub" / "clip.mp4"), "mp4 bytes", "video/mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url_path);
        const auto file = shell::open_local_file(scope_, c.url_path);
        ASSERT_TRUE(file.has_value()) << file.error();
        EXPECT_EQ(file->size, c.bytes.size());
        EXPECT_EQ(contents(*file), c.bytes);
        EXPECT_EQ(file->content_type, c.content_type);
    }
}

TEST_F(LocalFilesTest, ARootReachedThroughALinkAnswersToBothItsSpellings) {
    // The user's own folders may lie behind a link (a moved home, a data folder
    // on another disk): the root is taken as the system resolves it.
    fs::create_directory_symlink(data_, base_ / "data-link");
    const shell::LocalFileScope linked{{base_ / "data-link"}};
    for (const fs::path& path : {base_ / "data-link" / "photo.png", data_ / "photo.png"}) {
        SCOPED_TRACE(path.string());
        const auto file = shell::open_local_file(linked, encoded(path));
        ASSERT_TRUE(file.has_value()) << file.error();
        EXPECT_EQ(contents(*file), "png bytes");
    }
}

TEST_F(LocalFilesTest, RefusesWhatLiesOutsideTheScope) {
    struct Case {
        fs::path path;
        std::string error;
    };
    const std::vector<Case> cases{
        {base_ / "outside" / "secret.txt", not_allowed(base_ / "outside" / "secret.txt")},
        {data_ / ".." / "outside" / "secret.txt", not_allowed(data_ / ".." / "outside" / "secret.txt")},
        {data_ / "link.txt", not_allowed(data_ / "link.txt")},
        {data_ / "dirlink" / "secret.txt", not_allowed(data_ / "dirlink" / "secret.txt")},
        // Below a root no link is followed, even one that stays inside.
        {data_ / "alias.png", not_allowed(data_ / "alias.png")},
        {data_ / "sub-alias" / "clip.mp4", not_allowed(data_ / "sub-alias" / "clip.mp4")},
        {base_ / "data2" / "secret.txt", not_allowed(base_ / "data2" / "secret.txt")},
        {data_ / "missing.png", not_found(data_ / "missing.png")},
        {data_, not_found(data_)},
        {data_ / "sub", not_found(data_ / "sub")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        for (const std::string& url_path : {encoded(c.path), c.path.string()}) {
            const auto file = shell::open_local_file(scope_, url_path);
            ASSERT_FALSE(file.has_value()) << url_path;
            EXPECT_EQ(file.error(), c.error) << url_path;
        }
    }
}

TEST_F(LocalFilesTest, RefusesPathsThatAreNotPlainAbsolutePaths) {
    EXPECT_EQ(shell::open_local_file(scope_, "photo.png").error(), not_allowed("photo.png"));
    EXPECT_EQ(shell::open_local_file(scope_, "").error(), not_allowed(""));
    // A NUL would let the system open a shorter path than the one checked.
    const std::string with_nul = data_.string() + "/photo.png%00/../../outside/secret.txt";
    const auto file = shell::open_local_file(scope_, with_nul);
    ASSERT_FALSE(file.has_value());
    EXPECT_TRUE(file.error().starts_with("path not allowed by the asset scope: "));
}

TEST_F(LocalFilesTest, ScopeEdgeCases) {
    const auto photo = encoded(data_ / "photo.png");
    EXPECT_EQ(shell::open_local_file({}, photo).error(), not_allowed(data_ / "photo.png"));

    // A root may name a single file.
    const shell::LocalFileScope one_file{{data_ / "photo.png"}};
    EXPECT_TRUE(shell::open_local_file(one_file, photo).has_value());
    EXPECT_FALSE(shell::open_local_file(one_file, encoded(data_ / "sub" / "clip.mp4")).has_value());

    // A root that does not exist allows nothing, and does not break the others.
    const shell::LocalFileScope with_missing{{base_ / "gone", data_}};
    EXPECT_TRUE(shell::open_local_file(with_missing, photo).has_value());

    // A root given with a trailing separator still covers what lies below it.
    const shell::LocalFileScope trailing{{data_.string() + "/"}};
    EXPECT_TRUE(shell::open_local_file(trailing, photo).has_value());
}

TEST_F(LocalFilesTest, RefusesSpecialFilesAndOpensBigOnesWithoutReadingThem) {
    // A FIFO must be refused without blocking on the open.
    const fs::path fifo = data_ / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(shell::open_local_file(scope_, encoded(fifo)).error(), not_found(fifo));

    // Sparse, so it costs no disk: the file is handed over open, to be streamed.
    const fs::path huge = data_ / "huge.mp4";
    write(huge, "");
    fs::resize_file(huge, std::uintmax_t{2} * 1024 * 1024 * 1024);
    const auto file = shell::open_local_file(scope_, encoded(huge));
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->size, std::uint64_t{2} * 1024 * 1024 * 1024);
    EXPECT_EQ(::lseek(file->fd.get(), 0, SEEK_CUR), 0);
}

// A folder on the way to the file turns into a link to somewhere else and back,
// as fast as it can, while the file is requested over and over: whatever is
// met, nothing from outside is ever served.
TEST_F(LocalFilesTest, AFolderSwappedForALinkNeverLeadsOutOfTheScope) {
    write(data_ / "swap" / "clip.mp4", "inside");
    write(base_ / "outside" / "swap" / "clip.mp4", "outside");
    fs::create_directory_symlink(base_ / "outside" / "swap", data_ / "swap-link");
    const std::string request = encoded(data_ / "swap" / "clip.mp4");

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load()) {
            ::renameat2(AT_FDCWD, (data_ / "swap").c_str(), AT_FDCWD, (data_ / "swap-link").c_str(), RENAME_EXCHANGE);
        }
    });
    int served = 0;
    int refused = 0;
    int leaked = 0;
    // Until both states of the folder were met many times over.
    for (int round = 0; round < 400000 && (round < 20000 || served < 100 || refused < 100); ++round) {
        const auto file = shell::open_local_file(scope_, request);
        if (!file) {
            ++refused;
            continue;
        }
        if (contents(*file) == "inside") ++served;
        else ++leaked;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(leaked, 0);
    EXPECT_GE(served, 100);
    EXPECT_GE(refused, 100);
}

TEST(ProgramLocalFileScopeTest, CoversTheExecutableFolderAndTheDataFolder) {
    testing_support::TempHome home;
    const auto scope = shell::program_local_file_scope();
    ASSERT_EQ(scope.roots.size(), 2U);
    EXPECT_EQ(fs::canonical(scope.roots[0]), fs::canonical("/proc/self/exe").parent_path());
    EXPECT_EQ(scope.roots[1], home.data_dir());

    write(home.data_dir() / "pets" / "cat.webp", "cat");
    const auto file = shell::open_local_file(scope, encoded(home.data_dir() / "pets" / "cat.webp"));
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(contents(*file), "cat");
    EXPECT_EQ(file->content_type, "image/webp");
}

}  // namespace
