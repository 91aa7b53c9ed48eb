#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
#include <span>
#include <string>
#include <string_view>

namespace base {

std::string base64_encode(std::span<const unsigned char> bytes);
std::string base64_encode(std::string_view bytes);

}  // namespace base
