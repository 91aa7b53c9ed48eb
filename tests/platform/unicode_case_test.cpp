// Lowering text for case-insensitive search: the table-driven path must give
// exactly what GLib's own lowering gives. Text holding a capital sigma is lowered
// by GLib whole, so appending one is how the tests reach GLib's answer.
#include "platform/unicode_case.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace {

const std::string kSigma = " \xCE\xA3";

// What GLib makes of `text`: lowered with a sigma after it, which is then cut off.
std::string glib_lower(const std::string& text) {
    const std::string with_sigma = platform::lowercase_utf8(text + kSigma);
    const std::string sigma = platform::lowercase_utf8(kSigma);
    EXPECT_TRUE(with_sigma.ends_with(sigma));
    return with_sigma.substr(0, with_sigma.size() - sigma.size());
}

using base::utf8_of;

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

// The device search looks for a needle's character through the characters that
// lower to it; one missing from the list would hide matches.
TEST(LowercaseUtf8, EveryCharacterIsASourceOfWhatItLowersTo) {
    const auto decode = [](const std::string& text) {
        std::vector<char32_t> chars;
        for (std::size_t at = 0; at < text.size(); at += base::utf8_character_at(text, at).length) {
            chars.push_back(base::utf8_character_at(text, at).code_point);
        }
        return chars;
    };
    for (char32_t c = 1; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // Alone, and before a letter: a capital sigma lowers differently in each.
        for (const std::string& text : {utf8_of(c), utf8_of(c) + "a"}) {
            for (char32_t lower : decode(platform::lowercase_utf8(text))) {
                if (lower == U'a' && text.size() > utf8_of(c).size()) continue;
                const auto sources = platform::lowercase_sources(lower);
                ASSERT_TRUE(sources);
                ASSERT_TRUE(std::binary_search(sources->begin(), sources->end(), c))
                    << "U+" << std::hex << static_cast<unsigned>(c) << " lowers to U+" << static_cast<unsigned>(lower);
            }
        }
    }
    EXPECT_EQ(platform::lowercase_sources(U'k'), (std::vector<char32_t>{U'K', U'k', 0x212A}));
    EXPECT_EQ(platform::lowercase_sources(0x3C3), (std::vector<char32_t>{0x3A3, 0x3C3}));
}

// One character lowered on its own gives what lowering the text around it gives.
TEST(LowercaseUtf8, OneCharacterLowersAsInText) {
    const auto lowered_in_text = [](char32_t c, const std::string& after) {
        const std::string whole = platform::lowercase_utf8(utf8_of(c) + after);
        const std::string rest = platform::lowercase_utf8(after);
        EXPECT_TRUE(whole.ends_with(rest));
        return whole.substr(0, whole.size() - rest.size());
    };
    const auto lowered_alone = [](char32_t c, std::string_view after) {
        std::string out;
        platform::append_lowercase(out, c, after);
        return out;
    };
    for (char32_t c = 1; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        for (const std::string after : {"", "a"}) {
            ASSERT_EQ(lowered_alone(c, after), lowered_in_text(c, after))
                << "U+" << std::hex << static_cast<unsigned>(c);
        }
    }
    for (const std::string& after :
         std::vector<std::string>{" ", "\xCE\x91", "\xCE\xA3", "\xCC\x81", "1", std::string(1, '\0'), "\xE6\x97\xA5"}) {
        EXPECT_EQ(lowered_alone(0x3A3, after), lowered_in_text(0x3A3, after)) << after;
    }
    EXPECT_EQ(lowered_alone(0x3A3, "\xFF"), "\xCF\x82");  // a broken byte is no letter
}

}  // namespace
