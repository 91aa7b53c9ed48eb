/*
 * Checks which bytes of a file are sent for a given Range header and file size. Each case is run
 * through shell::choose_byte_range, and the resulting choice is then passed to
 * shell::content_range to get the header text of the response.
 */
#include "shell/byte_range.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Kind = shell::RangeChoice::Kind;

TEST(ByteRangeTest, ChoosesWhatToSendOfAFile) {
    struct Case {
        // An empty optional means the request had no Range header at all.
        std::optional<std::string> header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first, length;
        std::string content_range;  // for a part or an unsatisfiable request
    };
    // Both ends of a range are inclusive and the last one is clamped to the file: "bytes=900-5000"
    // of 1000 bytes ends at 999, so its length is 999 - 900 + 1 = 100. A suffix counts from the
    // end: "bytes=-100" starts at 1000 - 100 = 900. With an empty file "bytes=0-" cannot be
    // satisfied, while "bytes=-10" yields the whole, empty file.
    const std::vector<Case> cases{
        {std::nullopt, 1000, Kind::whole, 0, 1000, ""},
        {"bytes=0-99", 1000, Kind::part, 0, 100, "bytes 0-99/1000"},
        {"bytes=0-", 1000, Kind::part, 0, 1000, "bytes 0-999/1000"},
        {"bytes=500-", 1000, Kind::part, 500, 500, "bytes 500-999/1000"},
        {"bytes=999-999", 1000, Kind::part, 999, 1, "bytes 999-999/1000"},
        {"bytes=900-5000", 1000, Kind::part, 900, 100, "bytes 900-999/1000"},
        {"bytes=-100", 1000, Kind::part, 900, 100, "bytes 900-999/1000"},
        {"bytes=-5000", 1000, Kind::part, 0, 1000, "bytes 0-999/1000"},
        {" Bytes = 10 - 19 ", 1000, Kind::part, 10, 10, "bytes 10-19/1000"},
        // Far past 64 bits: still just a position beyond the end.
        {"bytes=0-99999999999999999999999", 1000, Kind::part, 0, 1000, "bytes 0-999/1000"},
        {"bytes=1000-", 1000, Kind::unsatisfiable, 0, 0, "bytes */1000"},
        {"bytes=99999999999999999999999-", 1000, Kind::unsatisfiable, 0, 0, "bytes */1000"},
        {"bytes=-0", 1000, Kind::unsatisfiable, 0, 0, "bytes */1000"},
        {"bytes=0-", 0, Kind::unsatisfiable, 0, 0, "bytes */0"},
        {"bytes=-10", 0, Kind::whole, 0, 0, ""},
        // Ignored, so the whole file is sent: another unit, bad syntax, a range
        // that ends before it starts, several ranges.
        {"items=0-9", 1000, Kind::whole, 0, 1000, ""},
        {"bytes=", 1000, Kind::whole, 0, 1000, ""},
        {"bytes=-", 1000, Kind::whole, 0, 1000, ""},
        {"bytes=abc-", 1000, Kind::whole, 0, 1000, ""},
        {"bytes=+5-9", 1000, Kind::whole, 0, 1000, ""},
        {"bytes=10", 1000, Kind::whole, 0, 1000, ""},
        {"bytes=20-10", 1000, Kind::whole, 0, 1000, ""},
        {"bytes=0-9,20-29", 1000, Kind::whole, 0, 1000, ""},
        {"bytes 0-9", 1000, Kind::whole, 0, 1000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("<none>") + " of " + std::to_string(c.size));
        const auto choice = shell::choose_byte_range(c.header, c.size);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.range.first, c.first);
        EXPECT_EQ(choice.range.length, c.length);
        // A whole file has no range to announce, so content_range is asked only about the other
        // two kinds.
        if (c.kind != Kind::whole) {
            EXPECT_EQ(shell::content_range(choice, c.size), c.content_range);
        }
    }
}

}  // namespace
