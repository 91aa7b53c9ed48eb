// The descriptor-based file calls refuse links and never block on special files.
#include "platform/device_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// Each test starts with real/, which holds a 7-byte file, and elsewhere/, whose victim.txt is what
// a followed link would reach.
class DeviceFilesTest : public ::testing::Test {
protected:
    DeviceFilesTest() {
        fs::create_directories(dir() / "real");
        fs::create_directories(dir() / "elsewhere");
        std::ofstream(dir() / "real/file.txt") << "content";
        std::ofstream(dir() / "elsewhere/victim.txt") << "keep me";
    }
    // The path is made canonical because the calls under test refuse links in it; a temp folder
    // that is itself reached through a link would otherwise fail each test.
    fs::path dir() const { return fs::canonical(home_.root()); }
    testing_support::TempHome home_;
};

TEST_F(DeviceFilesTest, ALinkSwappedIntoACheckedPathIsNotFollowed) {
    ASSERT_TRUE(platform::open_directory(dir() / "real"));
    // After the check, the folder is replaced by a link to somewhere else.
    fs::rename(dir() / "real", dir() / "moved");
    fs::create_directory_symlink(dir() / "elsewhere", dir() / "real");
    auto dir_fd = platform::open_directory(dir() / "real");
    ASSERT_FALSE(dir_fd);
    EXPECT_EQ(dir_fd.error().value(), ELOOP);
    platform::FileInfo info;
    // Here the link is in the middle of the path and victim.txt is a real file, so refusing a link
    // just at the last name would not be enough.
    auto file = platform::open_regular_for_reading(dir() / "real/victim.txt", &info);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().value(), ELOOP);
}

TEST_F(DeviceFilesTest, NamesUnderADirectoryNeverFollowAFinalLink) {
    fs::create_symlink(dir() / "elsewhere/victim.txt", dir() / "real/link.txt");
    fs::create_directory_symlink(dir() / "elsewhere", dir() / "real/link-dir");
    auto parent = platform::open_directory(dir() / "real");
    ASSERT_TRUE(parent);
    // Passing null for the file information is allowed when the caller does not need it.
    EXPECT_FALSE(platform::open_regular_for_reading(parent->get(), "link.txt", nullptr));
    EXPECT_FALSE(platform::open_directory_at(parent->get(), "link-dir"));
    platform::FileInfo info;
    // A plain file opened through the same descriptor succeeds, so the refusals above come from
    // the links and not from the folder.
    auto real = platform::open_regular_for_reading(parent->get(), "file.txt", &info);
    ASSERT_TRUE(real);
    EXPECT_EQ(info.size, 7u);
    // The 100 is an upper limit: a shorter file gives the bytes it has.
    EXPECT_EQ(platform::read_up_to(real->get(), 100).value(), "content");
}

TEST_F(DeviceFilesTest, PathsBeneathADirectoryStayBelowItAndFollowNoLink) {
    fs::create_directories(dir() / "real/sub");
    std::ofstream(dir() / "real/sub/deep.txt") << "deep";
    // The target is relative to the link's own folder, so alias.txt leads to real/file.txt and
    // stays inside.
    fs::create_symlink("file.txt", dir() / "real/alias.txt");
    fs::create_directory_symlink(dir() / "elsewhere", dir() / "real/link-dir");
    fs::create_directory_symlink("sub", dir() / "real/sub-alias");
    auto parent = platform::open_directory(dir() / "real");
    ASSERT_TRUE(parent);

    // A row with error 0 must open and give its content; any other row must fail with just that
    // errno.
    struct Case {
        fs::path relative;
        int error;  // 0: opens
        std::string content;
    };
    // The path is judged by its form, not by where it ends: "sub/../file.txt" and the absolute
    // path both name a file inside, yet give EXDEV like a real escape. Single dots are harmless. A
    // folder as the last name gives EINVAL, as it is not a regular file.
    const std::vector<Case> cases{
        {"file.txt", 0, "content"},
        {"sub/deep.txt", 0, "deep"},
        {"./sub/./deep.txt", 0, "deep"},
        // A link is refused even where it leads to a file below the directory.
        {"alias.txt", ELOOP, ""},
        {"sub-alias/deep.txt", ELOOP, ""},
        {"link-dir/victim.txt", ELOOP, ""},
        {"../elsewhere/victim.txt", EXDEV, ""},
        {"sub/../file.txt", EXDEV, ""},
        {dir() / "real/file.txt", EXDEV, ""},
        {"sub", EINVAL, ""},
        {"missing.txt", ENOENT, ""},
        {"file.txt/more", ENOTDIR, ""},
    };
    // The trace adds the relative path to a failure, since the rows share the same assertions.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative.string());
        platform::FileInfo info;
        auto file = platform::open_regular_beneath(parent->get(), c.relative, &info);
        if (c.error != 0) {
            ASSERT_FALSE(file);
            EXPECT_EQ(file.error().value(), c.error);
            continue;
        }
        ASSERT_TRUE(file) << file.error().message();
        EXPECT_EQ(info.size, c.content.size());
        EXPECT_EQ(platform::read_up_to(file->get(), 100).value(), c.content);
    }
}

TEST_F(DeviceFilesTest, SpecialFilesAreRefusedWithoutBlocking) {
    ASSERT_EQ(::mkfifo((dir() / "real/pipe").c_str(), 0600), 0);
    auto parent = platform::open_directory(dir() / "real");
    ASSERT_TRUE(parent);
    // A blocking open of a FIFO without a writer would never return.
    auto fifo = platform::open_regular_for_reading(parent->get(), "pipe", nullptr);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().value(), EINVAL);
    // The form that takes a whole path refuses a character device as well, which would otherwise
    // supply zeros without end.
    EXPECT_FALSE(platform::open_regular_for_reading(fs::path("/dev/zero"), nullptr));
    // Asking for the kind does not open the pipe, so it succeeds where opening is refused.
    EXPECT_EQ(platform::stat_at(parent->get(), "pipe", false)->kind, platform::FileKind::other);
}

TEST_F(DeviceFilesTest, ExclusiveCreationStepsAroundPlantedNames) {
    // A link planted at the preferred temporary name must neither be written
    // through nor replaced.
    fs::create_symlink(dir() / "elsewhere/victim.txt", dir() / "real/out.tmp");
    // With the link on out.tmp and this file on out.tmp-1, the first free name is out.tmp-2.
    std::ofstream(dir() / "real/out.tmp-1") << "user file";
    auto parent = platform::open_directory(dir() / "real");
    ASSERT_TRUE(parent);
    auto created = platform::create_exclusive(parent->get(), "out.tmp", 0644);
    ASSERT_TRUE(created);
    // The name used can differ from the one asked for, so a caller must go on with the returned
    // name, for example in a later rename.
    EXPECT_EQ(created->name, "out.tmp-2");
    // Writing comes before the look at the victim, as a descriptor opened through the link would
    // show its harm just then.
    ASSERT_TRUE(platform::write_all(created->fd.get(), "new"));
    std::ifstream victim(dir() / "elsewhere/victim.txt");
    std::string text((std::istreambuf_iterator<char>(victim)), {});
    EXPECT_EQ(text, "keep me");
}

TEST_F(DeviceFilesTest, RenameWithoutReplaceKeepsTheDestination) {
    auto parent = platform::open_directory(dir() / "real");
    ASSERT_TRUE(parent);
    std::ofstream(dir() / "real/other.txt") << "other";
    // With true as the last argument an existing destination makes the rename fail instead of
    // being replaced.
    auto renamed = platform::rename_at(parent->get(), "other.txt", parent->get(), "file.txt", true);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().value(), EEXIST);
    // The same rename with false succeeds, which also shows that the refused one left its source
    // in place. The 5 bytes of "other" then stand where the 7 of "content" were.
    EXPECT_TRUE(platform::rename_at(parent->get(), "other.txt", parent->get(), "file.txt", false));
    EXPECT_EQ(fs::file_size(dir() / "real/file.txt"), 5u);
}

TEST(OsErrorText, CarriesTheSystemTextAndNumber) {
    // The number follows the system's own text, so ENOENT ends in 2.
    EXPECT_EQ(platform::os_error_text(std::error_code(ENOENT, std::generic_category())),
              "No such file or directory (os error 2)");
}

}  // namespace
