/*
 * Converts bytes to base64 text and back, carrying three bytes as four characters through one
 * 24-bit group. The encoder pads a short tail, and the decoder refuses text the encoder could not
 * have written.
 */
#include "base/base64.hpp"

#include <cstdint>

namespace base {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Answers -1 for anything outside the alphabet, "=" included, so a fill character in the wrong
// place fails as an invalid character.
int sextet_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::span<const unsigned char> bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text.push_back(kAlphabet[(group >> 18) & 63]);
        text.push_back(kAlphabet[(group >> 12) & 63]);
        text.push_back(kAlphabet[(group >> 6) & 63]);
        text.push_back(kAlphabet[group & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes stay zero. The single byte "M" (0x4D) makes 0x4D0000, whose top
        // sextets 19 and 16 give "TQ==".
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
        text.push_back(kAlphabet[(group >> 18) & 63]);
        text.push_back(kAlphabet[(group >> 12) & 63]);
        text.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Empty text passes the length check and decodes to an empty string.
Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return fail("Invalid base64 length");
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t fill = 0;
        // Fill is recognised only at the end of the last group.
        if (last && text[i + 3] == '=') fill = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int value = 0;
            if (k < 4 - fill) {
                value = sextet_of(text[i + k]);
                if (value < 0) return fail("Invalid base64 character");
            }
            // Fill positions shift in zeros, so the group is 24 bits wide whatever the fill.
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // Bits that the fill hides must be zero, or two texts would decode alike.
        if ((fill == 1 && (group & 0xFF) != 0) || (fill == 2 && (group & 0xFFFF) != 0)) {
            // "TR==" leaves 0x1000 in the hidden bits and is refused; "TQ==" leaves none.
            return fail("Invalid base64 trailing bits");
        }
        bytes.push_back(static_cast<char>((group >> 16) & 0xFF));
        if (fill < 2) bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (fill < 1) bytes.push_back(static_cast<char>(group & 0xFF));
    }
    return bytes;
}

}  // namespace base
