#pragma once
// UTF-8 checks and repairs on raw bytes, following the Unicode standard's
// well-formedness table (no overlong forms, no surrogates, nothing above U+10FFFF).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Length of the well-formed sequence starting at `text[at]`, or 0 when the
// bytes there do not begin one. `*maximal_subpart` receives how many bytes an
// ill-formed start spans (at least 1), the unit replaced by one U+FFFD.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at, std::size_t* maximal_subpart = nullptr);

bool is_valid_utf8(std::string_view text);

// The index of the first byte of the first ill-formed sequence, or npos.
// `*incomplete_at_end` is set when the only fault is a sequence cut off by the end.
std::size_t first_invalid_utf8(std::string_view text, bool* incomplete_at_end = nullptr);

// Ill-formed sequences replaced by U+FFFD, one per maximal subpart.
std::string utf8_lossy(std::string_view bytes);

// The character at `text[at]` as utf8_lossy reads it, and the bytes it spans: an
// ill-formed start reads as U+FFFD over its maximal subpart.
struct Utf8Character {
    char32_t code_point;
    std::size_t length;
};
Utf8Character utf8_character_at(std::string_view text, std::size_t at);

// The UTF-8 bytes of one code point, appended to `out` or as a string of their own.
void append_utf8(std::string& out, char32_t code_point);
std::string utf8_of(char32_t code_point);

// The first `count` code points of well-formed UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// Whether the byte is a UTF-8 continuation byte (0x80 to 0xBF).
inline bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Judges a byte stream piece by piece, carrying a sequence cut between pieces.
class Utf8StreamValidator {
public:
    void feed(std::string_view bytes);
    // True when everything fed so far is well-formed and no sequence is left open.
    bool valid_at_end() const { return valid_ && pending_ == 0; }

private:
    bool valid_ = true;
    unsigned char pending_bytes_[4] = {};
    std::size_t pending_ = 0;
};

}  // namespace base
