/*
 * Byte-level helpers for trimming, comparing, encoding and taking apart text, none of which
 * depends on the locale. Functions that return a view point into the caller's text, which must
 * outlive the result; the others build a new string.
 */
#include "base/text.hpp"

#include <array>

namespace base {
namespace {

// The code points with the Unicode White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> kSpaces = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Gives the byte length of one leading space character, or 0, which ends the trimming loop. No
// entry in the table is a prefix of another, so their order does not matter.
std::size_t space_at_front(std::string_view text) {
    for (auto space : kSpaces) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

std::size_t space_at_back(std::string_view text) {
    for (auto space : kSpaces) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

}  // namespace

std::size_t unicode_space_length(std::string_view text) { return space_at_front(text); }

// Text made up of spaces alone is used up by the first loop, leaving the second nothing to do.
std::string_view trim_unicode_space(std::string_view text) {
    while (std::size_t n = space_at_front(text)) text.remove_prefix(n);
    while (std::size_t n = space_at_back(text)) text.remove_suffix(n);
    return text;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Equal lengths also keep the index into b within range below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = ascii_lower(c);
    return lowered;
}

namespace {

// The byte is unsigned so that values above 0x7F still index the digit table correctly: 0xE9
// becomes %E9.
void append_percent_escape(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += '%';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

}  // namespace

// keep is asked about single bytes, not characters, so a two-byte character it rejects becomes two
// escapes, such as %C3%A9.
std::string percent_encode(std::string_view text, bool (*keep)(char)) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (keep(c)) {
            out += c;
        } else {
            append_percent_escape(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::string form_url_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                           c == '-' || c == '.' || c == '_';
        if (plain) {
            out += c;
        } else if (c == ' ') {
            // A space becomes a plus, while a literal plus is escaped as %2B, so the two stay
            // distinct: "a b+c" gives "a+b%2Bc".
            out += '+';
        } else {
            append_percent_escape(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::optional<std::string_view> extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension, so ".profile" has none. "a.tar.gz"
    // gives "gz", and "name." gives an empty view rather than no value.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

}  // namespace base
