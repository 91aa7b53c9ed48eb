#pragma once
// Unicode letter case for searching text without regard to case.
#include <string>
#include <string_view>

namespace platform {

// The full Unicode lower-case mapping of well-formed UTF-8 text (one character may
// become several: U+0130 becomes "i" and a combining dot). ASCII text takes a fast path.
std::string lowercase_utf8(std::string_view text);

}  // namespace platform
