#pragma once
// Small text helpers shared by the record normalisers.
#include <cstdint>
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

}  // namespace base
