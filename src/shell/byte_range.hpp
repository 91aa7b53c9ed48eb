#pragma once
// The part of a file a request's "Range" header asks for ("bytes=0-99",
// "bytes=500-", "bytes=-500"), as media players send them to seek.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// What to answer: the whole file (no header, or one to ignore: another unit,
// bad syntax, several ranges), one part of it, or that no part of it matches.
struct RangeChoice {
    enum class Kind { whole, part, unsatisfiable };
    Kind kind = Kind::whole;
    ByteRange range;  // what to send: all of the file unless `part`
};

RangeChoice choose_byte_range(std::optional<std::string_view> header, std::uint64_t size);

// The "Content-Range" of an answer: "bytes 0-99/1000" for a part, "bytes */1000"
// for an unsatisfiable request.
std::string content_range(const RangeChoice& choice, std::uint64_t size);

}  // namespace shell
