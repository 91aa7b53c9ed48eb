/*
 * Turns a "Range" header and a file size into the bytes to send, and that choice into a
 * "Content-Range" text. A header that cannot be read falls back to the whole file, while
 * `unsatisfiable` is kept for ranges that read well but select nothing. Both functions must be
 * given the same size, or the answer would contradict itself.
 */
#include "shell/byte_range.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <limits>

namespace shell {
namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_bytes_unit(std::string_view unit) { return base::same_ignoring_ascii_case(unit, "bytes"); }

// Digits only. A number past 64 bits saturates: it still lies beyond any file.
std::optional<std::uint64_t> position(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The limit is compared before multiplying, so the sum itself cannot wrap. Once at the
        // maximum, the value stays there for the remaining digits.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

}  // namespace

RangeChoice choose_byte_range(std::optional<std::string_view> header, std::uint64_t size) {
    const RangeChoice whole{RangeChoice::Kind::whole, {0, size}};
    const RangeChoice unsatisfiable{RangeChoice::Kind::unsatisfiable, {0, 0}};
    if (!header) return whole;
    const std::string_view text = trimmed(*header);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || !is_bytes_unit(trimmed(text.substr(0, equals)))) return whole;
    const std::string_view spec = trimmed(text.substr(equals + 1));
    // Several ranges would need a multipart answer; a server may send the whole instead.
    if (spec.find(',') != std::string_view::npos) return whole;
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view first_text = trimmed(spec.substr(0, dash));
    const std::string_view last_text = trimmed(spec.substr(dash + 1));

    if (first_text.empty()) {  // the last N bytes
        const auto count = position(last_text);
        if (!count) return whole;
        // "bytes=-0" asks for no bytes, so it is unsatisfiable even for an empty file, whereas
        // "bytes=-5" of an empty file gets the whole.
        if (*count == 0) return unsatisfiable;
        if (size == 0) return whole;
        // Asking for more than there is gives everything: "bytes=-500" of 200 bytes starts at 0
        // with length 200.
        const std::uint64_t length = std::min(*count, size);
        return {RangeChoice::Kind::part, {size - length, length}};
    }
    const auto first = position(first_text);
    if (!first) return whole;
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    if (!last_text.empty()) {
        const auto given = position(last_text);
        // A backward range such as "bytes=5-2" counts as bad syntax, whatever the file's size.
        if (!given || *given < *first) return whole;
        last = *given;
    }
    // This must come before `size - 1`: an empty file always leaves here, so the subtraction
    // cannot wrap.
    if (*first >= size) return unsatisfiable;
    last = std::min(last, size - 1);
    // Both ends are inclusive, hence the added one: "bytes=900-2000" of 1000 bytes has its end cut
    // to 999 and yields length 100.
    return {RangeChoice::Kind::part, {*first, last - *first + 1}};
}

std::string content_range(const RangeChoice& choice, std::uint64_t size) {
    const std::string total = "/" + std::to_string(size);
    if (choice.kind == RangeChoice::Kind::unsatisfiable || choice.range.length == 0) return "bytes *" + total;
    const std::uint64_t last = choice.range.first + choice.range.length - 1;
    return "bytes " + std::to_string(choice.range.first) + "-" + std::to_string(last) + total;
}

}  // namespace shell
