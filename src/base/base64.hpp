#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
#include "base/result.hpp"

#include <span>
#include <string>
#include <string_view>

namespace base {

std::string base64_encode(std::span<const unsigned char> bytes);
std::string base64_encode(std::string_view bytes);

// Accepts only the canonical form: standard alphabet, length a multiple of four,
// the "=" fill exactly where needed and no stray bits in the last group, so one
// byte string has exactly one accepted text. No white space is skipped.
Result<std::string> base64_decode(std::string_view text);

}  // namespace base
