#pragma once
// Unicode letter case for searching text without regard to case.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The full Unicode lower-case mapping of well-formed UTF-8 text (one character may
// become several: U+0130 becomes "i" and a combining dot). ASCII text takes a fast path.
std::string lowercase_utf8(std::string_view text);

// Every character whose lower case, as lowercase_utf8 makes it, holds `c`: `c` itself
// when it is its own lower case, in increasing order. Nothing where the locale lowers
// some letters by its own rules, which this does not follow.
std::optional<std::vector<char32_t>> lowercase_sources(char32_t c);

// Appends the lower case of the character `c`, as lowercase_utf8 lowers it where
// the text `after` follows it (a capital sigma lowers by the letter after it).
// Follows the same rules as lowercase_sources: not where the locale has its own.
void append_lowercase(std::string& out, char32_t c, std::string_view after);

}  // namespace platform
