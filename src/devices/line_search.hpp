#pragma once
// Searching one file's lines for a needle, as grep does for every file it reads.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/fs_tools.hpp"
#include "devices/text_probe.hpp"

namespace devices {

// The first bytes looked at for a NUL, which marks a file binary and leaves it unsearched.
inline constexpr std::size_t kBinaryProbe = 8192;
// A match shows at most this many characters of its line.
inline constexpr std::size_t kMatchTextChars = 400;

// A file's path as its matches show it, made at the first match: most files have none.
class ShownPath {
public:
    ShownPath(const HomeDisplay& display, const std::filesystem::path& dir, std::string_view name)
        : display_(display), dir_(dir), name_(name) {}

    const std::string& text() {
        if (!made_) {
            text_ = display_(dir_ / name_);
            made_ = true;
        }
        return text_;
    }

private:
    const HomeDisplay& display_;
    const std::filesystem::path& dir_;
    std::string_view name_;
    std::string text_;
    bool made_ = false;
};

// Finds the needle in one file's lines. The file streams through a buffer made
// once and is searched a block of whole lines at a time; a line longer than a
// block is searched piece by piece. Time stays linear in the file and memory
// bounded by the block, whatever the length of the lines.
class LineSearch {
public:
    LineSearch(std::string needle, bool ignore_case, std::uint64_t limit, FsGrepResult& result);

    // Where the next files' matches go, and how many of them may be taken.
    void collect_into(FsGrepResult& result, std::uint64_t limit);

    // False once the limit stopped the search. `size` is the file's size when it was
    // opened (0 when not known): the file is read to that point or to its end.
    bool search_file(int fd, std::uint64_t size, ShownPath& path);

private:
    static constexpr std::size_t kBlock = 1 << 20;
    // Less than a block pending, a block read after it, and a closing line feed.
    static constexpr std::size_t kBuffer = 2 * kBlock + 1;
    // A longer needle has the long lines' pieces lowered whole: the raw bytes a piece
    // goes on from would be a large part of the piece.
    static constexpr std::size_t kLongestProbedNeedle = kBlock / 64;
    // Enough bytes for the shown text of a match, whatever its characters.
    static constexpr std::size_t kShownBytes = kMatchTextChars * 4;

    // `block` holds whole lines, each ending in a line feed; the first one ends a
    // long line when one is open.
    bool search_lines_of(std::string_view block);

    // A piece of a line too long for one block: the needle is looked for across
    // the pieces, and only the start of the line is kept to show.
    bool search_piece(std::string_view piece);

    // A piece of a long line searched like a block's lines: the probe looks at the raw
    // bytes, and only where it hits are characters lowered. The piece goes on from the
    // last bytes of the line before it, as many as the needle's characters can span,
    // so a needle across the seam of two pieces is found too.
    bool search_piece_probed(std::string_view piece);

    // The text as the needle is compared with it: well-formed, and lower case when
    // case does not count.
    std::string comparable(std::string_view raw) const;

    bool search_block(std::string_view block);

    // The probe finds the lines that may hold the needle in the raw bytes; each is
    // then checked whole, and lines are only counted up to each match.
    bool search_probed(std::string_view block);

    // Whether a line the probe found holds the needle. Where a character that lowers
    // to the needle's first one lies, the line's characters are lowered one by one
    // and compared with the needle, so no line is lowered whole.
    bool holds_needle(std::string_view line);

    // Whether the lower case of `line` from the character at `at` on starts with the
    // needle, or does from the second character of that one's lower case ("i" and a
    // dot from a dotted capital I).
    bool needle_starts_at(std::string_view line, std::size_t at);

    // Whether the needle starts with `head` and goes on with the lower case of the
    // line's characters from `at`.
    bool needle_continues(std::string_view line, std::size_t at, std::string_view head);

    // Short runs compared in place: cheaper than a call for a few bytes.
    static bool same_bytes(const char* a, const char* b, std::size_t length);

    // Appends the lower case of the line's character at `at`; answers its length.
    static std::size_t lower_character(std::string_view line, std::size_t at, std::string& out);

    // The start of a line as shown with a match: its first characters, well-formed.
    static std::string shown(std::string_view line);

    // One search over the whole block's comparable text `hay`, which holds the same
    // lines as `block`; lines are only counted up to each hit.
    bool search_whole(std::string_view block, std::string_view hay);

    bool search_lines(std::string_view block);

    bool add_match(std::string text);

    // A line longer than a block, while it is being read.
    struct LongLine {
        bool open = false;
        bool matched = false;
        std::string shown;  // its first bytes
        // The end of the line so far: its comparable text, shorter than the needle, or its
        // raw bytes when the probe searches it.
        std::string carry;
    };

    std::string needle_;
    bool ignore_case_;
    std::uint64_t limit_;
    FsGrepResult* result_;
    bool plain_needle_ = true;
    bool needle_has_line_feed_ = false;
    std::optional<Probe> probe_;
    std::optional<Probe> first_probe_;  // for the needle's first character, where the probe is not the needle
    // By where each character of the needle starts: its length when it is its own lower case, else 0.
    std::vector<std::uint8_t> own_lower_case_;
    ShownPath* path_ = nullptr;
    std::uint64_t line_ = 1;
    // Whether the file has lines after the block being searched: only then are the
    // block's lines after its last match counted.
    bool lines_follow_ = true;
    LongLine long_line_;
    std::string lowered_;
    std::string character_;  // one lowered character
    std::unique_ptr<char[]> buffer_;
};

}  // namespace devices
