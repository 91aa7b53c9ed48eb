/*
 * Runs base::persist_file_atomically and base::replace_file against real files and compares both
 * the outcome and what is left on disk. Each test works in its own random folder, which the
 * fixture makes and removes. write_file and read_file set up and check contents without going
 * through the code under test, and tree lists the whole folder so that a leftover temporary file
 * fails the comparison. Expected errors go through os_text, which ties a refusal to an errno
 * value.
 */
#include "base/atomic_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The generic category turns an errno value into the system's own message, so tests name ENOTDIR
// or EISDIR rather than repeat the wording.
std::string os_text(int error) { return std::generic_category().message(error); }

// A file that cannot be opened reads as an empty string, the same as an empty file, so tests of
// empty content also check that the file exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every entry below `root`, so a test can prove that a failed save left nothing behind.
std::vector<fs::path> tree(const fs::path& root) {
    std::vector<fs::path> entries;
    // Directory iteration has no fixed order; the sort below is what lets callers compare against
    // a literal list.
    for (const auto& entry : fs::recursive_directory_iterator(root)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() /
               ("atomic_file_test_" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path dir_;
};

TEST_F(AtomicFileTest, CreatesTheMissingFolderChain) {
    const fs::path target = dir_ / "a" / "b" / "c" / "state.json";
    ASSERT_TRUE(base::persist_file_atomically(target, "{\"x\":1}"));
    EXPECT_EQ(read_file(target), "{\"x\":1}");
    // A parent path sorts before its children, hence this order. The exact list also shows that no
    // temporary file stayed beside the target.
    EXPECT_EQ(tree(dir_), (std::vector<fs::path>{dir_ / "a", dir_ / "a" / "b", dir_ / "a" / "b" / "c",
                                                 dir_ / "a" / "b" / "c" / "state.json"}));
}

TEST_F(AtomicFileTest, WritesEmptyAndBinaryContentExactly) {
    const fs::path empty = dir_ / "empty.bin";
    ASSERT_TRUE(base::persist_file_atomically(empty, ""));
    EXPECT_TRUE(fs::is_regular_file(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);

    std::string binary(1 << 20, '\0');
    // The pattern repeats every 251 bytes, out of step with power-of-two buffers, so a lost or
    // swapped block would show. It holds zero bytes and values above 127: index 0 gives 0, 1 gives
    // 31, 9 gives 279 % 251 = 28.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 31 % 251);
    const fs::path large = dir_ / "large.bin";
    ASSERT_TRUE(base::persist_file_atomically(large, binary));
    EXPECT_EQ(read_file(large), binary);
}

TEST_F(AtomicFileTest, ReplacesExistingContentWhole) {
    const fs::path target = dir_ / "state.json";
    // The old text is longer than the new one, so writing over it without truncation would leave a
    // visible tail.
    write_file(target, "a much longer old content than the new one");
    ASSERT_TRUE(base::persist_file_atomically(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(tree(dir_), std::vector<fs::path>{target});
}

TEST_F(AtomicFileTest, ReusesAStaleTemporaryFile) {
    const fs::path target = dir_ / "a.json";
    // This is the name the save itself uses for its temporary file. The leftover is longer than
    // "fresh", so reusing it without truncation would carry old bytes into the target.
    write_file(dir_ / "a.json.tmp", "leftover from a crash, longer than the new content");
    ASSERT_TRUE(base::persist_file_atomically(target, "fresh"));
    EXPECT_EQ(read_file(target), "fresh");
    EXPECT_EQ(tree(dir_), std::vector<fs::path>{target});
}

TEST_F(AtomicFileTest, NewFilesGetTheUsualModeUnderTheUmask) {
    // The umask belongs to the whole process, so it is put back before any assertion can return
    // early. With 022, a file created as 0666 ends up as 0644, the mode expected below.
    const mode_t previous = ::umask(022);
    const auto saved = base::persist_file_atomically(dir_ / "mode.json", "{}");
    ::umask(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(fs::status(dir_ / "mode.json").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST_F(AtomicFileTest, WritesABareFileNameInTheCurrentDirectory) {
    // The current directory is shared by the whole process too, and must be restored before the
    // assertions and before the teardown removes dir_.
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    const auto saved = base::persist_file_atomically("x.json", "here");
    fs::current_path(previous);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_file(dir_ / "x.json"), "here");
    EXPECT_EQ(tree(dir_), std::vector<fs::path>{dir_ / "x.json"});
}

TEST_F(AtomicFileTest, PathsWithoutAParentAreRefused) {
    for (const char* target : {"", "/"}) {
        SCOPED_TRACE(target);
        const auto saved = base::persist_file_atomically(target, "x");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "atomic destination has no parent directory");
    }
    // Appending ".tmp" to the two refused targets would give exactly these names, so their absence
    // shows the refusal came before any file was created.
    EXPECT_FALSE(fs::exists("/.tmp"));
    EXPECT_FALSE(fs::exists(".tmp"));
}

// Failures that also happen to root, which the tests run as.
TEST_F(AtomicFileTest, ParentThatIsAFileFailsWithoutCreatingAnything) {
    write_file(dir_ / "plain", "keep");
    // The first target has the plain file as its direct parent; the second needs a folder created
    // beneath that file. Both routes must report the same ENOTDIR.
    for (const fs::path& target : {dir_ / "plain" / "x.json", dir_ / "plain" / "sub" / "x.json"}) {
        SCOPED_TRACE(target.string());
        const auto saved = base::persist_file_atomically(target, "x");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), os_text(ENOTDIR));
    }
    EXPECT_EQ(read_file(dir_ / "plain"), "keep");
    EXPECT_EQ(tree(dir_), std::vector<fs::path>{dir_ / "plain"});
}

TEST_F(AtomicFileTest, FailedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
    const fs::path target = dir_ / "busy";
    // A file cannot be renamed over a folder, so the save gets as far as its last step and fails
    // there. The tree check then proves that "busy.tmp" was removed.
    fs::create_directories(target);
    write_file(target / "inside", "old");
    const auto saved = base::persist_file_atomically(target, "new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), os_text(EISDIR));
    EXPECT_EQ(read_file(target / "inside"), "old");
    EXPECT_EQ(tree(dir_), (std::vector<fs::path>{target, target / "inside"}));
}

// The temporary name is "<name>.tmp" with the extension kept: a folder in the
// way of exactly that name is what makes the save fail here.
TEST_F(AtomicFileTest, UnopenableTemporaryFileKeepsTheTarget) {
    const fs::path target = dir_ / "a.json";
    write_file(target, "old");
    // Opening a folder for writing fails with EISDIR, so the save stops before the target is
    // touched.
    fs::create_directories(dir_ / "a.json.tmp");
    const auto saved = base::persist_file_atomically(target, "new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), os_text(EISDIR));
    EXPECT_EQ(read_file(target), "old");
    // Somebody else's folder is never removed in the clean-up.
    EXPECT_EQ(tree(dir_), (std::vector<fs::path>{target, dir_ / "a.json.tmp"}));
}

// Two processes saving one file at once (two instances of the program) share
// its temporary name; their saves must still come out whole, one after the
// other, while a reader only ever finds the complete old or new content.
TEST_F(AtomicFileTest, ConcurrentWritersInTwoProcessesNeverTearTheFile) {
    const fs::path target = dir_ / "settings.json";
    // Each content is a single repeated letter with its own length, 96 KiB or 40 KiB plus a
    // newline, so a mixture or a cut-off version equals neither.
    const std::vector<std::string> contents = {std::string(96 * 1024, 'a') + "\n", std::string(40 * 1024, 'b') + "\n"};
    // The target exists before either writer starts, so a reader that fails to open it has caught
    // a gap in the replacement.
    write_file(target, contents[0]);
    constexpr int kSaves = 300;

    std::vector<pid_t> writers;
    for (const auto& content : contents) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0) << os_text(errno);
        // The child leaves through _exit, which skips the teardown that would delete the folder
        // still in use, as well as the test runner's own exit work.
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kSaves; ++i) failures += base::persist_file_atomically(target, content) ? 0 : 1;
            ::_exit(failures == 0 ? 0 : 1);
        }
        writers.push_back(pid);
    }

    std::size_t reads = 0;
    std::size_t torn = 0;
    std::size_t missing = 0;
    std::size_t running = writers.size();
    // -1 marks a writer not yet reaped; exit codes run from 0 to 255, and 128 stands in for a
    // writer ended by a signal.
    std::vector<int> statuses(writers.size(), -1);
    while (running > 0) {
        std::ifstream in(target, std::ios::binary);
        if (!in) {
            ++missing;
        } else {
            const std::string seen{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (seen != contents[0] && seen != contents[1]) ++torn;
        }
        ++reads;
        // Recounted on each pass, so the loop ends on the pass that finds both writers reaped,
        // after at least one read.
        running = 0;
        for (std::size_t i = 0; i < writers.size(); ++i) {
            if (statuses[i] >= 0) continue;
            int status = 0;
            // WNOHANG makes waitpid return 0 for a writer still running, so polling does not hold
            // up the reads.
            if (::waitpid(writers[i], &status, WNOHANG) == writers[i]) {
                statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            } else {
                ++running;
            }
        }
    }
    EXPECT_EQ(statuses, (std::vector<int>{0, 0})) << "every save of both writers succeeds";
    EXPECT_EQ(torn, 0U) << "of " << reads << " reads";
    EXPECT_EQ(missing, 0U) << "of " << reads << " reads";
    const std::string last = read_file(target);
    EXPECT_TRUE(last == contents[0] || last == contents[1]);
    EXPECT_EQ(tree(dir_), std::vector<fs::path>{target});
}

TEST_F(AtomicFileTest, ReplaceFileMovesOverAnExistingTarget) {
    write_file(dir_ / "src", "new");
    write_file(dir_ / "dst", "old");
    ASSERT_TRUE(base::replace_file(dir_ / "src", dir_ / "dst"));
    EXPECT_EQ(read_file(dir_ / "dst"), "new");
    EXPECT_EQ(tree(dir_), std::vector<fs::path>{dir_ / "dst"});
}

TEST_F(AtomicFileTest, FailedReplaceLeavesTheSourceInPlace) {
    write_file(dir_ / "src", "new");
    // The folder in the way makes the rename fail; the source must then survive, since it may be
    // the only copy of the new content.
    fs::create_directories(dir_ / "dst");
    write_file(dir_ / "dst" / "inside", "old");
    const auto replaced = base::replace_file(dir_ / "src", dir_ / "dst");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), os_text(EISDIR));
    EXPECT_EQ(read_file(dir_ / "src"), "new");

    // A missing source is reported as ENOENT and must not bring the destination into being.
    const auto missing = base::replace_file(dir_ / "absent", dir_ / "other");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), os_text(ENOENT));
    EXPECT_FALSE(fs::exists(dir_ / "other"));
}

}  // namespace
