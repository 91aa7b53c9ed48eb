/*
 * Reads a file in large blocks, finds the lines that hold a needle and adds them to a result under
 * their line numbers. search_file cuts the buffer after its last line feed and hands the whole
 * lines to search_lines_of, which closes a long line left open and lets search_block choose a
 * search by the needle and the bytes. A full block without a line feed goes to search_piece
 * instead. The searches share line_, which must be right whenever add_match runs, and a false from
 * add_match travels back through them to end the file.
 */
#include "devices/line_search.hpp"

#include <algorithm>
#include <cstring>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/device_files.hpp"
#include "platform/unicode_case.hpp"

namespace devices {

namespace {

bool all_ascii(std::string_view text) {
    for (char c : text) {
        // The cast matters where char is signed: a byte from 0x80 up would be negative there and
        // pass as ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Where a piece of a line may end: before an unfinished UTF-8 character and
// before a carriage return, so both reach the next piece whole. A capital sigma
// lowers by the letter after it, so a run of them at the end goes to the next
// piece too, unless the run fills half the piece.
std::size_t piece_end(std::string_view bytes) {
    std::size_t end = bytes.size();
    // Looks back for the last character's lead byte. A piece ending in E2 82 finds E2 at back = 2,
    // a three-byte lead with one byte still to come, so the end moves back by two; E2 82 AC is
    // complete and stays.
    for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > back) end = bytes.size() - back;
        break;
    }
    if (end > 0 && bytes[end - 1] == '\r') --end;
    std::size_t sigmas = end;
    while (sigmas >= 2 && bytes.substr(sigmas - 2, 2) == "\xCE\xA3") sigmas -= 2;
    // "abcdef" and one sigma make 8 bytes, and the cut falls at 6. "ab" and three sigmas are 8
    // bytes too, but the run starts at 2, below half, so the cut stays at 8; otherwise a line of
    // sigmas alone would never move on.
    return sigmas >= bytes.size() / 2 ? sigmas : end;
}

}  // namespace

// The needle is compared with lowered text but is not lowered here, so with ignore_case it has to
// arrive in lower case.
LineSearch::LineSearch(std::string needle, bool ignore_case, std::uint64_t limit, FsGrepResult& result)
    : needle_(std::move(needle)), ignore_case_(ignore_case), limit_(limit), result_(&result) {
    // A carriage return before a line feed is not part of the line. A search over a whole block
    // would find "a\r" in "a\r\n", so such a needle is left to search_lines, which strips the
    // line's end first.
    plain_needle_ = needle_.find('\r') == std::string::npos;
    needle_has_line_feed_ = needle_.find('\n') != std::string::npos;
    if (plain_needle_) probe_ = Probe::for_needle(needle_, ignore_case_);
    if (probe_ && !probe_->proves_match())
        first_probe_ = Probe::for_character(base::utf8_character_at(needle_, 0).code_point);
    if (first_probe_) {
        own_lower_case_.assign(needle_.size(), 0);
        for (std::size_t at = 0; at < needle_.size();) {
            const auto [c, length] = base::utf8_character_at(needle_, at);
            const auto sources = platform::lowercase_sources(c);
            // The binary search relies on the sources being sorted. For the needle "aé", both
            // their own lower case, the table becomes 1, 2, 0: the zero marks a byte inside a
            // character.
            if (sources && std::binary_search(sources->begin(), sources->end(), c)) own_lower_case_[at] = length;
            at += length;
        }
    }
}

// The limit is held against the size of the whole result, so matches already in it count too. The
// result is kept by pointer and must outlive the searches.
void LineSearch::collect_into(FsGrepResult& result, std::uint64_t limit) {
    result_ = &result;
    limit_ = limit;
}

// True also comes back for a file that is binary or cannot be read, so that the caller goes on to
// the next one.
bool LineSearch::search_file(int fd, std::uint64_t size, ShownPath& path) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBuffer);
    char* const buffer = buffer_.get();
    std::uint64_t left = size;
    bool ended = false;  // the file's bytes are all in
    const auto read_block = [&](char* into) {
        auto got = platform::read_into(fd, into, kBlock, left);
        if (!got) return got;
        // With a known size, the read that brings `left` to 0 also sets `ended`, so that 0 is
        // never taken for an unknown size by a further read. A file of exactly one block ends with
        // its first read.
        ended = *got < kBlock || (left != 0 && *got >= left);
        left -= std::min<std::uint64_t>(left, *got);
        return got;
    };
    auto more = read_block(buffer);
    if (!more) return true;
    if (std::memchr(buffer, '\0', std::min(*more, kBinaryProbe)) != nullptr) return true;  // binary
    if (needle_has_line_feed_) return true;                                                // lines never hold one
    path_ = &path;
    line_ = 1;
    long_line_ = {};
    std::size_t pending = 0;  // bytes at the start of the buffer not yet searched
    for (;;) {
        // What is pending holds no line feed and is shorter than a block.
        const bool at_end = ended;
        const void* feed = ::memrchr(buffer + pending, '\n', *more);
        pending += *more;
        std::size_t done = 0;
        if (feed != nullptr) {
            done = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer) + 1;
            // False only when the file is all read and its last byte is a line feed; an unfinished
            // last line still needs its number.
            lines_follow_ = !at_end || done < pending;
            if (!search_lines_of(std::string_view(buffer, done))) return false;
        } else if (pending >= kBlock && !at_end) {
            done = piece_end(std::string_view(buffer, pending));
            if (!search_piece(std::string_view(buffer, done))) return false;
        }
        // What stays is less than a block, so the next read fits behind it. The two ranges may
        // overlap, hence memmove.
        std::memmove(buffer, buffer + done, pending - done);
        pending -= done;
        if (at_end) break;
        more = read_block(buffer + pending);
        if (!more) return true;  // unreadable from here on: what was found stays
    }
    // The last line may lack its line feed, so one is added in the buffer's spare byte. A long
    // line can be open with nothing pending, when its last piece took all the bytes; the lone line
    // feed then closes it and reports its match.
    if (pending > 0 || long_line_.open) {
        buffer[pending++] = '\n';
        lines_follow_ = false;
        if (!search_lines_of(std::string_view(buffer, pending))) return false;
    }
    return true;
}

bool LineSearch::search_lines_of(std::string_view block) {
    if (long_line_.open) {
        const std::size_t end = block.find('\n');
        std::string_view rest = block.substr(0, end);
        if (rest.ends_with('\r')) rest.remove_suffix(1);
        if (!search_piece(rest)) return false;
        const bool matched = long_line_.matched;
        std::string shown = base::utf8_lossy(long_line_.shown);
        // Cleared before the match is added, so the next line starts fresh even if the limit stops
        // the search here.
        long_line_ = {};
        if (matched && !add_match(std::string(base::utf8_prefix(shown, kMatchTextChars)))) return false;
        ++line_;
        block.remove_prefix(end + 1);
    }
    return search_block(block);
}

bool LineSearch::search_piece(std::string_view piece) {
    long_line_.open = true;
    if (long_line_.shown.size() < kShownBytes) {
        long_line_.shown.append(piece.substr(0, kShownBytes - long_line_.shown.size()));
    }
    if (long_line_.matched) return true;
    // Probe and needle stay the same throughout a line, so its carry is either raw or comparable,
    // never a mix. At the longest probed needle, 16 KiB, the carry is about 64 KiB beside a block
    // of 1 MiB.
    if (probe_ && needle_.size() <= kLongestProbedNeedle) return search_piece_probed(piece);
    std::string hay = std::move(long_line_.carry);
    hay += comparable(piece);
    if (hay.find(needle_) != std::string::npos) {
        long_line_.matched = true;
        long_line_.carry.clear();
        return true;
    }
    // One byte less than the needle is enough: for "abcd", a piece ending in "xab" leaves "xab",
    // and "cd" in the next piece completes it. An empty needle has already matched above, so the
    // subtraction cannot wrap.
    long_line_.carry = hay.substr(hay.size() - std::min(hay.size(), needle_.size() - 1));
    return true;
}

bool LineSearch::search_piece_probed(std::string_view piece) {
    std::string& hay = long_line_.carry;
    hay.append(piece);
    if (probe_->find(hay, 0) != std::string_view::npos && holds_needle(hay)) {
        long_line_.matched = true;
        hay.clear();
        return true;
    }
    // A character is at most four bytes and lowers to at least one, so a needle
    // that ends in the next piece starts in the last four bytes per needle byte.
    std::size_t keep_from = hay.size() - std::min(hay.size(), 4 * needle_.size());
    while (keep_from < hay.size() && base::is_utf8_continuation(hay[keep_from])) ++keep_from;
    hay.erase(0, keep_from);
    return true;
}

std::string LineSearch::comparable(std::string_view raw) const {
    std::string text = base::utf8_lossy(raw);
    return ignore_case_ ? platform::lowercase_utf8(text) : text;
}

bool LineSearch::search_block(std::string_view block) {
    if (!plain_needle_) return search_lines(block);
    if (probe_) return search_probed(block);
    if (all_ascii(block)) {
        // ASCII letters lower byte for byte, so the lowered copy has every line at the same offset
        // as the block.
        if (!ignore_case_) return search_whole(block, block);
        lowered_.resize(block.size());
        std::transform(block.begin(), block.end(), lowered_.begin(), [](char c) { return base::ascii_lower(c); });
        return search_whole(block, lowered_);
    }
    // The needle is compared with repaired text, which differs from the raw bytes here, so each
    // line is repaired by itself.
    if (!base::is_valid_utf8(block)) return search_lines(block);
    if (!ignore_case_) return search_whole(block, block);
    // Lowering may change a line's length but never its line feeds.
    return search_whole(block, platform::lowercase_utf8(block));
}

bool LineSearch::search_probed(std::string_view block) {
    std::size_t counted = 0;
    std::size_t from = 0;
    while (from < block.size()) {
        const std::size_t at = probe_->find(block, from);
        if (at == std::string_view::npos) break;
        const void* feed = ::memrchr(block.data() + from, '\n', at - from);
        const std::size_t start =
            feed == nullptr ? from : static_cast<std::size_t>(static_cast<const char*>(feed) - block.data()) + 1;
        const std::size_t end = block.find('\n', at);
        std::string_view text = block.substr(start, end - start);
        if (text.ends_with('\r')) text.remove_suffix(1);
        if (holds_needle(text)) {
            line_ += count_line_feeds(block.substr(counted, start - counted));
            counted = start;
            if (!add_match(shown(text))) return false;
        }
        from = end + 1;
    }
    // After the file's last line the number is not used again, as search_file sets it back to 1.
    if (lines_follow_) line_ += count_line_feeds(block.substr(counted));
    return true;
}

// Needs probe_ to be set. Without a probe for the first character, the whole line is lowered after
// all.
bool LineSearch::holds_needle(std::string_view line) {
    if (probe_->proves_match()) return true;
    if (!first_probe_) return comparable(line).find(needle_) != std::string::npos;
    for (std::size_t from = 0;;) {
        const std::size_t at = first_probe_->find(line, from);
        if (at == std::string_view::npos) return false;
        if (needle_starts_at(line, at)) return true;
        from = at + 1;
    }
}

bool LineSearch::needle_starts_at(std::string_view line, std::size_t at) {
    std::string first;
    const std::size_t next = at + lower_character(line, at, first);
    for (std::size_t skip = 0; skip < first.size(); skip += base::utf8_character_at(first, skip).length) {
        if (needle_continues(line, next, std::string_view(first).substr(skip))) return true;
    }
    return false;
}

bool LineSearch::needle_continues(std::string_view line, std::size_t at, std::string_view head) {
    // The needle may end inside the head: "i" is found in the "i" and dot of a dotted capital I.
    // From here `matched` counts needle bytes and `at` raw line bytes, and the two can drift
    // apart.
    std::size_t matched = std::min(head.size(), needle_.size());
    if (!same_bytes(needle_.data(), head.data(), matched)) return false;
    while (matched < needle_.size()) {
        if (at >= line.size()) return false;
        // A character of the needle that is its own lower case, written alike in
        // the line, needs no lowering.
        const std::size_t own = own_lower_case_[matched];
        if (own != 0 && own <= line.size() - at && same_bytes(needle_.data() + matched, line.data() + at, own)) {
            matched += own;
            at += own;
            continue;
        }
        character_.clear();
        at += lower_character(line, at, character_);
        const std::size_t length = std::min(character_.size(), needle_.size() - matched);
        if (!same_bytes(needle_.data() + matched, character_.data(), length)) return false;
        matched += length;
    }
    return true;
}

bool LineSearch::same_bytes(const char* a, const char* b, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) {
        if (a[k] != b[k]) return false;
    }
    return true;
}

std::size_t LineSearch::lower_character(std::string_view line, std::size_t at, std::string& out) {
    const auto [c, length] = base::utf8_character_at(line, at);
    // The rest of the line goes along because a capital sigma's lower case depends on what follows
    // it.
    platform::append_lowercase(out, c, line.substr(at + length));
    return length;
}

// Cutting at 1600 bytes may split a character, but at least 1597 bytes come before it. At four
// bytes or fewer each, they make at least 400 characters, so the split one is never shown.
std::string LineSearch::shown(std::string_view line) {
    return std::string(base::utf8_prefix(base::utf8_lossy(line.substr(0, kShownBytes)), kMatchTextChars));
}

bool LineSearch::search_whole(std::string_view block, std::string_view hay) {
    std::size_t hay_line = 0;    // where a line starts in hay
    std::size_t block_line = 0;  // and where the same line starts in block
    std::size_t from = 0;
    while (from < hay.size()) {
        const void* hit = ::memmem(hay.data() + from, hay.size() - from, needle_.data(), needle_.size());
        if (hit == nullptr) break;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data());
        std::size_t start = hay.rfind('\n', at);
        start = start == std::string_view::npos ? 0 : start + 1;
        const std::uint64_t lines = count_line_feeds(hay.substr(hay_line, start - hay_line));
        line_ += lines;
        for (auto k = lines; k > 0; --k) block_line = block.find('\n', block_line) + 1;
        hay_line = start;
        std::string_view text = block.substr(block_line, block.find('\n', block_line) - block_line);
        if (text.ends_with('\r')) text.remove_suffix(1);
        // The block is valid UTF-8 on every way into this method, so the text needs no repair as
        // in shown().
        if (!add_match(std::string(base::utf8_prefix(text, kMatchTextChars)))) return false;
        // Going on from the next line gives a line one match, however often it holds the needle.
        from = hay.find('\n', at) + 1;
    }
    if (lines_follow_) line_ += count_line_feeds(hay.substr(hay_line));
    return true;
}

// The slowest way, a comparable copy for each line, but it takes malformed bytes and needles with
// a carriage return. "a\rb" can match inside a line, while "b\r" does not match the end of
// "b\r\n".
bool LineSearch::search_lines(std::string_view block) {
    std::size_t start = 0;
    while (start < block.size()) {
        const std::size_t end = block.find('\n', start);
        std::string_view raw = block.substr(start, end - start);
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        if (comparable(raw).find(needle_) != std::string::npos) {
            if (!add_match(shown(raw))) return false;
        }
        ++line_;
        start = end + 1;
    }
    return true;
}

bool LineSearch::add_match(std::string text) {
    // Checked before adding, so `truncated` means that a further match was really found. With a
    // limit of 2, two matches leave it alone and the third sets it.
    if (result_->matches.size() >= limit_) {
        result_->truncated = true;
        return false;
    }
    result_->matches.push_back(FsGrepMatch{path_->text(), line_, std::move(text)});
    return true;
}

}  // namespace devices
