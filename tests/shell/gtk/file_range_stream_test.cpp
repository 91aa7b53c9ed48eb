// The stream WebKit reads a local file through: exactly the announced part, and a
// failed read, not a short body, when the file is cut short meanwhile.
#include "shell/gtk/file_range_stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using shell::gtk::file_range_stream_new;

// Byte i of the file is i % 251, so a part read shows where it came from.
std::string counting_bytes(std::size_t size, std::size_t from = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((from + i) % 251);
    return bytes;
}

base::UniqueFd open_file(const fs::path& path) { return base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

struct ReadOut {
    std::string bytes;
    bool ok = false;
    int code = -1;  // the GIOErrorEnum of a failed read
};

// Reads in steps of `step` bytes; after the first step, runs `between`.
ReadOut read_stream(GInputStream* stream, std::size_t step, const std::function<void()>& between = {}) {
    ReadOut out;
    std::string buffer(step, '\0');
    for (bool first = true;; first = false) {
        GError* error = nullptr;
        const gssize got = g_input_stream_read(stream, buffer.data(), step, nullptr, &error);
        if (got < 0) {
            out.code = error->code;
            g_error_free(error);
            return out;
        }
        if (got == 0) break;
        out.bytes.append(buffer, 0, static_cast<std::size_t>(got));
        if (first && between) between();
    }
    out.ok = true;
    return out;
}

TEST(FileRangeStream, ReadsTheAnnouncedPartOrFailsWhenTheFileEndsEarly) {
    testing_support::TempHome home;
    const fs::path file = home.root() / "media.bin";
    struct Case {
        const char* name;
        std::uint64_t first;
        std::uint64_t length;
        std::size_t cut_to;  // the file's size after the first read; 0 leaves it whole
        bool ok;
        std::size_t bytes;  // how many bytes the reader got
    };
    const Case cases[] = {
        {"whole", 0, 10000, 0, true, 10000},
        {"a part", 1000, 3000, 0, true, 3000},
        {"the last byte", 9999, 1, 0, true, 1},
        {"nothing", 500, 0, 0, true, 0},
        {"announced longer than the file", 9000, 2000, 0, false, 1000},
        {"cut short while read", 0, 10000, 6000, false, 6000},
        {"cut before the part", 8000, 2000, 5000, false, 1000},
        {"cut past the part", 1000, 2000, 5000, true, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << counting_bytes(10000);
        GInputStream* stream = file_range_stream_new(open_file(file), c.first, c.length);
        const auto out = read_stream(stream, 1000, [&] {
            if (c.cut_to > 0) fs::resize_file(file, c.cut_to);
        });
        g_object_unref(stream);
        EXPECT_EQ(out.ok, c.ok);
        EXPECT_EQ(out.code, c.ok ? -1 : G_IO_ERROR_PARTIAL_INPUT);
        EXPECT_EQ(out.bytes, counting_bytes(c.bytes, c.first));
    }
}

TEST(FileRangeStream, AFileThatGrowsStillEndsAtTheAnnouncedLength) {
    testing_support::TempHome home;
    const fs::path file = home.root() / "media.bin";
    std::ofstream(file, std::ios::binary) << counting_bytes(4000);
    GInputStream* stream = file_range_stream_new(open_file(file), 0, 4000);
    const auto out = read_stream(
        stream, 1500, [&] { std::ofstream(file, std::ios::binary | std::ios::app) << counting_bytes(4000, 4000); });
    g_object_unref(stream);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.bytes, counting_bytes(4000));
}

}  // namespace
