// Lowering text for case-insensitive search: the table-driven path must give
// exactly what GLib's own lowering gives. Text holding a capital sigma is lowered
// by GLib whole, so appending one is how the tests reach GLib's answer.
#include "platform/unicode_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kSigma = " \xCE\xA3";

// What GLib makes of `text`: lowered with a sigma after it, which is then cut off.
std::string glib_lower(const std::string& text) {
    const std::string with_sigma = platform::lowercase_utf8(text + kSigma);
    const std::string sigma = platform::lowercase_utf8(kSigma);
    EXPECT_TRUE(with_sigma.ends_with(sigma));
    return with_sigma.substr(0, with_sigma.size() - sigma.size());
}

std::string utf8_of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

TEST(LowercaseUtf8, EveryCharacterLowersAsGlibLowersIt) {
    for (char32_t c = 1; c < 0x110000; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || c == 0x130 || c == 0x3A3) continue;
        const std::string text = "A" + utf8_of(c) + "Z";
        ASSERT_EQ(platform::lowercase_utf8(text), glib_lower(text)) << "U+" << std::hex << static_cast<unsigned>(c);
    }
}

TEST(LowercaseUtf8, CharactersWhoseLowerCaseDependsOnMoreThanTheCharacter) {
    // A final sigma, a sigma before a letter, and a dotted capital I that becomes two characters.
    EXPECT_EQ(platform::lowercase_utf8("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91"),
              "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1");
    EXPECT_EQ(platform::lowercase_utf8("\xC4\xB0stanbul"), "i\xCC\x87stanbul");
    EXPECT_EQ(platform::lowercase_utf8(std::string("Caf\xC3\x89\0N\xC3\x9C", 8)), std::string("caf\xC3\xA9\0n\xC3\xBC", 8));
    EXPECT_EQ(platform::lowercase_utf8("plain ASCII ONLY"), "plain ascii only");
}

}  // namespace
