/*
 * Checks, repairs, reads and writes UTF-8. utf8_sequence_length is the one judge of
 * well-formedness: the scan, the lossy copy, the single-character reader and the stream validator
 * call it and step by the length or the span it hands back. The validator scans each piece with
 * first_invalid_utf8 and carries over a sequence cut by the piece's end, so pieces must be fed in
 * stream order.
 */
#include "base/utf8.hpp"

#include <algorithm>

namespace base {

namespace {

unsigned char byte_at(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

}  // namespace

// `at` must lie inside `text`, since the lead byte is read unchecked. The span is written only on
// failure.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at, std::size_t* maximal_subpart) {
    const unsigned char lead = byte_at(text, at);
    auto fail = [&](std::size_t span) {
        if (maximal_subpart != nullptr) *maximal_subpart = span;
        return std::size_t{0};
    };
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Four leads narrow the second byte's range. After E0 it starts at A0 and after F0 at 90,
        // which shuts out overlong forms; after ED it ends at 9F, which shuts out surrogates, and
        // after F4 at 8F, which stops at U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return fail(1);
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) return fail(i);
        const unsigned char next = byte_at(text, at + i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        // The span covers just the bytes accepted so far, so the offending byte is judged again as
        // a lead: E2 82 41 spans 2, and 41 survives as "A".
        if (next < lo || next > hi) return fail(i);
    }
    return length;
}

std::size_t first_invalid_utf8(std::string_view text, bool* incomplete_at_end) {
    if (incomplete_at_end != nullptr) *incomplete_at_end = false;
    std::size_t at = 0;
    while (at < text.size()) {
        // ASCII runs are the common case.
        while (at < text.size() && byte_at(text, at) < 0x80) ++at;
        if (at >= text.size()) break;
        std::size_t span = 0;
        const std::size_t length = utf8_sequence_length(text, at, &span);
        if (length == 0) {
            // The accepted bytes must reach the end of the text, as in a final E2 82. The lead
            // test rules out a final 80 or FF, whose span of 1 also reaches the end but which no
            // further byte could complete.
            if (incomplete_at_end != nullptr) *incomplete_at_end = at + span >= text.size() && span > 0 &&
                                                                   byte_at(text, at) >= 0xC2 &&
                                                                   byte_at(text, at) <= 0xF4;
            return at;
        }
        at += length;
    }
    return std::string_view::npos;
}

bool is_valid_utf8(std::string_view text) { return first_invalid_utf8(text) == std::string_view::npos; }

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t span = 1;
        const std::size_t length = utf8_sequence_length(bytes, at, &span);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            at += span;
        } else {
            out.append(bytes, at, length);
            at += length;
        }
    }
    return out;
}

Utf8Character utf8_character_at(std::string_view text, std::size_t at) {
    std::size_t span = 1;
    const std::size_t length = utf8_sequence_length(text, at, &span);
    if (length == 0) return {0xFFFD, span};
    const unsigned char lead = byte_at(text, at);
    // A lead of a longer sequence keeps its low 7 - length bits. For E2 82 AC that is 0xE2 & 0x0F
    // = 2, and six bits from each continuation byte make it 0x20AC.
    char32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte_at(text, at + k) & 0x3Fu);
    return {c, length};
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8_of(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) {
        // One byte plus the continuation bytes after it count as a code point, so the cut falls
        // between characters; a count past the end returns the whole text.
        ++at;
        while (at < text.size() && is_utf8_continuation(text[at])) ++at;
    }
    return text.substr(0, at);
}

void Utf8StreamValidator::feed(std::string_view bytes) {
    if (!valid_) return;
    std::size_t at = 0;
    if (pending_ > 0) {
        // Complete the sequence the last piece ended inside.
        std::string joined(reinterpret_cast<const char*>(pending_bytes_), pending_);
        // A sequence has at most four bytes, so this many from the new piece are enough to settle
        // the open one.
        const std::size_t take = std::min<std::size_t>(4 - pending_, bytes.size());
        joined.append(bytes.substr(0, take));
        std::size_t span = 0;
        const std::size_t length = utf8_sequence_length(joined, 0, &span);
        if (length == 0) {
            // A span short of the joined bytes means one of them broke the sequence. A span over
            // all of them, below four, means it is still open and this piece is used up.
            if (span < joined.size() || joined.size() == 4) {
                valid_ = false;
                return;
            }
            // Still not complete: keep everything.
            for (std::size_t i = pending_; i < joined.size(); ++i) pending_bytes_[i] = static_cast<unsigned char>(joined[i]);
            pending_ = joined.size();
            return;
        }
        // Skips the bytes of this piece that finished the sequence: with E2 82 pending and AC 41
        // arriving, 3 - 2 = 1, so the scan resumes at 41.
        at = length - pending_;
        pending_ = 0;
    }
    std::string_view rest = bytes.substr(at);
    bool incomplete = false;
    const std::size_t bad = first_invalid_utf8(rest, &incomplete);
    if (bad == std::string_view::npos) return;
    if (!incomplete) {
        valid_ = false;
        return;
    }
    // At most three bytes, because an incomplete sequence lacks at least one of its four.
    pending_ = rest.size() - bad;
    for (std::size_t i = 0; i < pending_; ++i) pending_bytes_[i] = static_cast<unsigned char>(rest[bad + i]);
}

}  // namespace base
