/*
 * Checks small text helpers: a path's extension, ASCII lower case, hex digits, id characters and
 * two percent encodings. Several inputs carry bytes outside ASCII, which must pass through, be
 * refused or be escaped one by one.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

TEST(BaseText, ExtensionOfLooksAtTheLastPathSegmentOnly) {
    struct Case {
        std::string_view path;
        std::optional<std::string_view> extension;
    };
    // Only the last dot of the last segment counts, so clip.tar.gz gives gz, and the letter case
    // is kept as in MOV.
    const Case cases[] = {
        {"clip.MOV", "MOV"},
        {"/home/a.b/clip.tar.gz", "gz"},
        {"/v1.2/app", std::nullopt},            // the dot is in a folder's name
        {"/home/user/.profile", std::nullopt},  // a hidden file's only dot
        {"/home/user/.config.json", "json"},
        {"name.", ""},
        {"", std::nullopt},
        {"folder/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(base::extension_of(c.path), c.extension) << c.path;
}

TEST(BaseText, AsciiRulesLeaveEveryOtherByteAlone) {
    EXPECT_EQ(base::ascii_lower("WebM-\xC3\x84Z"), "webm-\xC3\x84z");
    EXPECT_EQ(base::hex_digit_value('0'), 0);
    EXPECT_EQ(base::hex_digit_value('f'), 15);
    EXPECT_EQ(base::hex_digit_value('F'), 15);
    EXPECT_EQ(base::hex_digit_value('g'), -1);
    // This byte is negative where char is signed, and must still give -1, the answer for no digit.
    EXPECT_EQ(base::hex_digit_value('\xC3'), -1);
    for (char c : std::string_view("azAZ09-_")) EXPECT_TRUE(base::is_id_character(c)) << c;
    for (char c : std::string_view(" .:/\\\xC3")) EXPECT_FALSE(base::is_id_character(c)) << c;
}

TEST(BaseText, PercentEncodingKeepsWhatItIsToldAndEscapesTheRestInUpperCase) {
    // The letter after the tilde is two bytes in UTF-8, so it becomes two escapes, %C3%A9.
    EXPECT_EQ(base::percent_encode("a b/c-._~\xC3\xA9%", base::is_uri_unreserved), "a%20b%2Fc-._~%C3%A9%25");
    EXPECT_EQ(base::percent_encode("/tmp/a b", [](char c) { return base::is_uri_unreserved(c) || c == '/'; }),
              "/tmp/a%20b");
    // The form encoding: a space is "+", "*" stays and "~" does not.
    EXPECT_EQ(base::form_url_encode("a b*~+&=\n"), "a+b*%7E%2B%26%3D%0A");
}

}  // namespace
