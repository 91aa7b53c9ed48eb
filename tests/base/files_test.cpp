// Reading a file whole: only regular files, within a size limit, never waiting
// on a FIFO or reading a device that never ends.
#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "base/strict_json.hpp"
#include "support/fifo_watchdog.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// Small enough that the cases on either side of the edge, 1024 and 1025 bytes, cost almost
// nothing.
constexpr std::size_t kLimit = 1024;

// One row of the table: `make` puts something at the given path, and the read must then give
// either `bytes` or `error`. An engaged but empty `bytes` means a successful read of nothing,
// which is why it is optional and not a plain string.
struct ReadCase {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::optional<std::string> bytes;  // what reads, or else
    std::string error;                 // the refusal
};

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller goes on.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void sparse(const fs::path& path, std::uintmax_t size) {
    // resize_file needs an existing file. Growing it adds zeros that read as content without being
    // written.
    write(path, "");
    fs::resize_file(path, size);
}

TEST(ReadFile, ReadsRegularFilesWithinTheLimitAndRefusesTheRest) {
    const std::string too_large = "file larger than " + std::to_string(kLimit) + " bytes";
    const ReadCase cases[] = {
        {"regular file", [](const fs::path& p) { write(p, "{\"a\":1}"); }, "{\"a\":1}", ""},
        {"empty file", [](const fs::path& p) { write(p, ""); }, "", ""},
        {"at the limit", [](const fs::path& p) { write(p, std::string(kLimit, 'x')); }, std::string(kLimit, 'x'), ""},
        {"link to a regular file",
         [](const fs::path& p) {
             // The real file sits beside the link under another name, so the path being read is
             // the link itself.
             write(p.string() + ".target", "linked");
             fs::create_symlink(p.string() + ".target", p);
         },
         "linked", ""},
        {"one byte over the limit", [](const fs::path& p) { write(p, std::string(kLimit + 1, 'x')); }, std::nullopt,
         too_large},
        // Sparse: it costs no disk, and is refused before a byte is read.
        {"a gigabyte", [](const fs::path& p) { sparse(p, std::uintmax_t{1} << 30); }, std::nullopt, too_large},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt,
         "not a regular file"},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, std::nullopt,
         "not a regular file"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt, "not a regular file"},
        {"missing", [](const fs::path&) {}, std::nullopt, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home for each row lets all of them use the same file name without meeting an
        // earlier row's entry.
        testing_support::TempHome home;
        const fs::path path = home.root() / "state.json";
        c.make(path);
        // Set up after the entry exists and before the read, so it is already in place should the
        // read wait on the FIFO.
        testing_support::FifoWatchdog watchdog({path});
        const auto read = base::read_file(path, kLimit);
        EXPECT_FALSE(watchdog.released_a_reader()) << "the reader waited on the FIFO";
        if (c.bytes) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, *c.bytes);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.error);
        }
    }
}

TEST(ReadFile, WithoutALimitGivenRefusesWhatTheJsonReaderWouldRefuse) {
    testing_support::TempHome home;
    const fs::path path = home.root() / "state.json";
    // One byte past the JSON limit, so the default limit may not be larger than kMaxJsonTextBytes;
    // the message checked below shows that it is exactly that value.
    sparse(path, base::kMaxJsonTextBytes + 1);
    EXPECT_EQ(base::read_file(path).error(), "file larger than " + std::to_string(base::kMaxJsonTextBytes) + " bytes");
}

}  // namespace
