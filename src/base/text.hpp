#pragma once
// Small text helpers: the record normalisers' and the ASCII rules every folder shares.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Removes Unicode white space (as UTF-8) at both ends.
std::string_view trim_unicode_space(std::string_view text);

// The byte length of the white-space character that `text` starts with, or 0.
std::size_t unicode_space_length(std::string_view text);

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Equal when they differ at most in the letter case of ASCII letters.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b);

// The ASCII letter in lower case; every other byte (UTF-8 ones too) as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The characters of the ids the program keeps in paths and records: ASCII letters,
// digits, "-" and "_".
constexpr bool is_id_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The characters a URI carries as they are: ASCII letters, digits, "-", ".", "_", "~".
constexpr bool is_uri_unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Every byte `keep` does not keep as "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text, bool (*keep)(char));
// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space is
// "+", every other byte "%XX".
std::string form_url_encode(std::string_view text);

// What follows the last dot of a path's last segment ("/" separated), as written.
// None when that segment has no dot, or its only dot comes first (".profile").
std::optional<std::string_view> extension_of(std::string_view path);

}  // namespace base
