// The text search against a plain reference written here: split the file into
// lines, make each well-formed, lower it when case does not count, and look for
// the needle. The search itself never lowers most of the text, so random
// mixed-script files with broken bytes, and needles made to hit the places
// where lowering changes bytes, keep the two in step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "devices/fs_tools.hpp"
#include "platform/unicode_case.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

const devices::GrantedRoots kRoots = {"Documents"};
constexpr std::uint64_t kLimit = 2000;

struct Found {
    std::uint64_t line;
    std::string text;
    bool operator==(const Found&) const = default;
};

struct Answer {
    std::vector<Found> found;
    bool truncated = false;
    bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& answer, std::ostream* out) {
    *out << answer.found.size() << " matches" << (answer.truncated ? ", truncated" : "");
    for (std::size_t k = 0; k < answer.found.size() && k < 5; ++k) *out << "; line " << answer.found[k].line;
}

// The file's lines as the reference compares them, made once for many needles.
struct ReferenceLines {
    explicit ReferenceLines(std::string_view bytes) {
        binary = bytes.substr(0, 8192).find('\0') != std::string_view::npos;
        std::size_t start = 0;
        while (start < bytes.size()) {
            std::size_t end = bytes.find('\n', start);
            if (end == std::string_view::npos) end = bytes.size();
            std::string_view line = bytes.substr(start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            text.push_back(base::utf8_lossy(line));
            lowered.push_back(platform::lowercase_utf8(text.back()));
            start = end + 1;
        }
    }
    bool binary = false;
    std::vector<std::string> text;
    std::vector<std::string> lowered;
};

Answer reference(const ReferenceLines& lines, const std::string& pattern, bool ignore_case) {
    Answer answer;
    if (lines.binary) return answer;
    const std::string needle = ignore_case ? platform::lowercase_utf8(base::utf8_lossy(pattern)) : pattern;
    for (std::size_t k = 0; k < lines.text.size(); ++k) {
        const std::string& hay = ignore_case ? lines.lowered[k] : lines.text[k];
        if (hay.find(needle) == std::string::npos) continue;
        if (answer.found.size() == kLimit) {
            answer.truncated = true;
            break;
        }
        answer.found.push_back({k + 1, std::string(base::utf8_prefix(lines.text[k], 400))});
    }
    return answer;
}

Answer searched(const std::string& path, const std::string& pattern, bool ignore_case) {
    auto result = devices::device_fs_grep({path, pattern, std::nullopt, ignore_case, kLimit}, kRoots);
    EXPECT_TRUE(result);
    Answer answer;
    if (!result) return answer;
    for (const auto& match : result->matches) answer.found.push_back({match.line, match.text});
    answer.truncated = result->truncated;
    return answer;
}

// Pieces of text, each chosen for what lowering or decoding does to it.
const std::vector<std::string> kPieces = {
    "zebra",
    "Zebra",
    "ZEBRA",
    "corn",
    "the",
    "needle",
    "Kelvin",
    "KELVIN",
    "kilo",
    "India",
    "istanbul",
    "ISTANBUL",
    "strasse",
    "STRASSE",
    " ",
    " ",
    " ",
    ", ",
    "\t",
    "42",
    "a",
    "b",
    "z",
    "@",
    "`",
    "[",
    "{",
    "caf\xC3\xA9",
    "CAF\xC3\x89",
    "Stra\xC3\x9F"
    "e",
    "STRA\xE1\xBA\x9E"
    "E",  // é É ß ẞ
    "\xE2\x84\xAA"
    "elvin",  // Kelvin sign
    "\xC4\xB0stanbul",
    "\xC4\xB1",
    "i\xCC\x87",
    "\xCC\x87",  // İ ı i+dot, dot
    "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
    "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
    "\xCE\xA3\xCE\x91",  // ΟΔΟΣ οδος ΣΑ
    "\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xBF\xCF\x82",
    "\xCE\x9A\xCE\x8C\xCE\xA3\xCE\x9C\xCE\x9F\xCE\xA3",
    "\xD0\x9C\xD0\xB8\xD1\x80",
    "\xD0\x94\xD0\x9E\xD0\x9C",
    "\xD0\xB4\xD0\xBE\xD0\xBC",  // Мир ДОМ дом
    "\xE2\x84\xAB",
    "\xC3\x85",
    "\xC3\xA5",  // Å sign, Å, å
    "\xE2\x84\xA6",
    "\xCF\x89",  // Ω sign, ω
    "\xE6\x97\xA5\xE6\x9C\xAC",
    "\xF0\x9F\x98\x80",
    "\xF0\x90\x90\x80",
    "\xF0\x90\x90\xA8",  // 日本, emoji, Deseret Ѐ ѐ
    "\xC7\x85",
    "\xC7\x86",
    "\xC7\x84",      // Dž dž DŽ
    "\xEF\xBF\xBD",  // a replacement character
    "\x80",
    "\xC3",
    "\xE2\x82",
    "\xC0\xAF",
    "\xED\xA0\x80",
    "\xF4\x90\x80\x80",
    "\xFF",  // not UTF-8
    "\r",
    "\r\n",
    "\n",
    "\n",
    "\n",
};

std::string random_text(std::mt19937& random, std::size_t pieces) {
    std::string text;
    for (std::size_t k = 0; k < pieces; ++k) {
        if (random() % 400 == 0) text += std::string(1500 + random() % 1000, static_cast<char>('a' + random() % 26));
        text += kPieces[random() % kPieces.size()];
    }
    return text;
}

class FsGrepReferenceTest : public ::testing::Test {
protected:
    FsGrepReferenceTest() { fs::create_directories(home_.root() / "Documents"); }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(home_.root() / "Documents" / name, std::ios::binary) << bytes;
    }
    testing_support::TempHome home_;
};

TEST_F(FsGrepReferenceTest, FindsTheLinesTheReferenceFinds) {
    std::mt19937 random(20240611);
    // More than a block, so lines are also cut where the blocks meet.
    const std::string text = random_text(random, 160000);
    ASSERT_GT(text.size(), std::size_t{1} << 20);
    write("mixed.txt", text);

    std::vector<std::string> needles = {
        "zebra",
        "ZEBRA",
        "zebracorn",
        "kelvin",
        "ik",
        "i",
        "k",
        "is",
        "ss",
        "stra\xC3\x9F"
        "e",
        "STRASSE",
        "\xCF\x83",
        "\xCF\x82",
        "\xCE\xA3",
        "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
        "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
        "i\xCC\x87stanbul",
        "\xC4\xB0STANBUL",
        "\xCC\x87",
        "\xC4\xB1",
        "\xE2\x84\xAA",
        "\xE2\x84\xAB",
        "\xC3\xA5",
        "\xCF\x89",
        "\xD0\xB4\xD0\xBE\xD0\xBC",
        "\xF0\x90\x90\xA8",
        "\xC7\x86",
        "\xC7\x85",
        "caf\xC3\xA9 ",
        "\xEF\xBF\xBD",
        "\x80",
        "\xC3",
        "a\r",
        "\r",
        "`",
        "@",
        "[",
        "{",
        "\xE6\x97\xA5",
        "a\xCE\xA3\xCE\x91",
    };
    // Needles cut from the text itself, changed in case now and then, so most of them are there.
    for (int k = 0; k < 60; ++k) {
        const std::size_t at = random() % (text.size() - 16);
        std::string cut = text.substr(at, 1 + random() % 12);
        if (cut.find('\n') != std::string::npos) cut = cut.substr(0, cut.find('\n'));
        if (cut.empty()) continue;
        if (k % 3 == 0) {
            for (char& c : cut) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        needles.push_back(cut);
    }
    const ReferenceLines lines(text);
    for (const auto& needle : needles) {
        for (const bool ignore_case : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "needle \"" << needle << "\", ignore case " << ignore_case);
            EXPECT_EQ(searched("Documents/mixed.txt", needle, ignore_case), reference(lines, needle, ignore_case));
        }
    }
}

// Small files where one byte decides: a needle at the very start or end of the
// file, a line without a line feed, a carriage return kept inside a line, case
// changes of the characters whose lower case is not one plain letter; line
// numbers after long runs of empty lines, the densest count there is.
TEST_F(FsGrepReferenceTest, AgreesOnTheEdgesOfLinesAndFiles) {
    struct Case {
        std::string text;
        std::string needle;
    };
    const std::vector<Case> cases = {
        {"ZEBRA", "zebra"},
        {"zebra\n", "ZEBRA"},
        {"\nzebra", "zebra"},
        {"x\r\nzebra\r", "zebra\r"},
        {"a\rb\nab\n", "a\rb"},
        {"zeb\xC3"
         "ra\nzeb\xEF\xBF\xBDra\n",
         "zeb\xEF\xBF\xBDra"},
        {"\xE2\x84\xAA"
         "ELVIN\nKELVIN\nkelvin\n",
         "kelvin"},
        {"\xC4\xB0\n\xC4\xB1\nI\ni\xCC\x87\n", "i\xCC\x87"},
        {"\xC4\xB0\n\xC4\xB1\nI\ni\n", "i"},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\n\xCE\xA3\xCE\x91\n\xCE\xA3\n", "\xCF\x82"},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\n\xCE\xA3\xCE\x91\n\xCE\xA3\n", "\xCF\x83"},
        {"STRA\xE1\xBA\x9E"
         "E\nstrasse\n",
         "stra\xC3\x9F"
         "e"},
        {"\xF0\x90\x90\x80\n\xF0\x90\x90\xA8\n", "\xF0\x90\x90\xA8"},
        {std::string(20, 'x') + "\xE2\x84\xAB", "\xC3\xA5"},
        {"ab", "abc"},
        {"x", "x"},
        {std::string(70000, '\n') + "zebra\n" + std::string(4097, '\n') + "zebra", "zebra"},
        {std::string(4095, '\n') + "\xC3\x89t\xC3\xA9\n\n\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases) {
        for (const bool ignore_case : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "text \"" << c.text << "\", needle \"" << c.needle << "\", ignore case " << ignore_case);
            write("edge.txt", c.text);
            EXPECT_EQ(searched("Documents/edge.txt", c.needle, ignore_case),
                      reference(ReferenceLines(c.text), c.needle, ignore_case));
        }
    }
}

// Lines longer than the search's block are searched piece by piece, and the pieces
// are only decoded and lowered where the probe hits. Each case puts what it tests
// across the first seam (the first piece of a long first line ends there, or a few
// bytes before it so that a cut character or a capital sigma goes whole to the next
// piece), in lines of several pieces, followed by short lines.
TEST_F(FsGrepReferenceTest, AgreesOnLinesLongerThanABlock) {
    constexpr std::size_t kSeam = std::size_t{1} << 20;
    // `before` ends at the seam's offset `shift` (negative: before the seam), then `after` follows.
    const auto across = [&](std::string_view before, std::string_view after, std::ptrdiff_t shift = 0) {
        const std::size_t start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kSeam) + shift) - before.size();
        std::string text(start, 'x');
        text += before;
        text += after;
        text += std::string(kSeam / 16, 'y');
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> needles;
    };
    const std::string e_acute = "\xC3\xA9", E_acute = "\xC3\x89";
    const std::vector<Case> cases = {
        {"an ASCII needle across the seam",
         across("Zebr", "acorn"),
         {"zebracorn", "ZEBRACORN", "Zebracorn", "bra", std::string(kSeam / 64 - 4, 'x') + "zebr"}},
        {"a needle that starts right at the seam", across("", "Zebracorn"), {"zebracorn", "xzebra"}},
        {"a needle that ends right at the seam", across("Zebracorn", ""), {"zebracorn", "cornyy"}},
        {"a character split by the seam",
         across("caf\xC3", "\xA9 " + E_acute + "T" + E_acute),
         {"caf" + e_acute, "CAF" + E_acute, e_acute + "t" + e_acute, E_acute + "T" + E_acute}},
        {"a four-byte character split by the seam",
         across("\xF0\x90",
                "\x90\x80"
                "Deseret"),
         {"\xF0\x90\x90\xA8"
          "deseret",
          "\xF0\x90\x90\x80"}},
        {"upper case beyond ASCII on both sides",
         across("STRA\xE1\xBA\x9E", "E CAF" + E_acute),
         {"stra\xC3\x9F"
          "e caf" +
              e_acute,
          "e caf" + e_acute}},
        {"the Kelvin sign across the seam",
         across("\xE2\x84",
                "\xAA"
                "ELVIN"),
         {"kelvin", "KELVIN",
          "\xE2\x84\xAA"
          "elvin"}},
        {"a dotted capital I across the seam",
         across("x\xC4", "\xB0STANBUL"),
         {"i\xCC\x87stanbul", "\xCC\x87stanbul", "xi\xCC\x87"}},
        {"a capital sigma parted from its letter",
         across("\xCE\x9F\xCE\xA3", "\xCE\x91"),
         {"\xCF\x83\xCE\xB1", "\xCF\x82", "\xCE\xBF\xCF\x83"}},
        {"a final capital sigma at the seam", across("\xCE\x9F\xCE\xA3", " y"), {"\xCE\xBF\xCF\x82", "\xCF\x83 "}},
        {"bytes that are not UTF-8 at the seam",
         across("zeb\xE2\x82",
                "ra zebra\xFF"
                "corn"),
         {"zebra", "zeb", "ra zebra", "zebracorn", "\xEF\xBF\xBD"}},
        {"a cut sequence that is never finished", across("zebra\xF0\x90", "zebra"), {"zebrazebra", "zebra"}},
        {"a carriage return at the seam", across("Zebra\r", ""), {"zebra", "zebra\r", "\ry", "yyyzebra"}},
        {"a carriage return inside a long line", across("Zeb\r", "ra"), {"zeb\rra", "zebra"}},
        {"a needle longer than the rest of the line", across("Zebracorn", ""), {std::string(3 * kSeam, 'y') + "!"}},
    };
    for (const auto& c : cases) {
        // Two long lines, the second ending in a carriage return, then a short one.
        const std::string text = c.text + "\n" + c.text + "Zebra\r\nshort Zebracorn line\n";
        write("long.txt", text);
        const ReferenceLines lines(text);
        for (const auto& needle : c.needles) {
            for (const bool ignore_case : {true, false}) {
                SCOPED_TRACE(::testing::Message()
                             << c.name << ", needle \"" << needle.substr(0, 40) << "\", ignore case " << ignore_case);
                EXPECT_EQ(searched("Documents/long.txt", needle, ignore_case), reference(lines, needle, ignore_case));
            }
        }
    }
}

// Random long lines of mixed scripts and broken bytes, with needles cut from around
// every seam between pieces.
TEST_F(FsGrepReferenceTest, FindsTheLongLinesTheReferenceFinds) {
    std::mt19937 random(20261216);
    std::string text;
    for (int line = 0; line < 2; ++line) {
        std::string long_line;
        while (long_line.size() < (std::size_t{5} << 19)) {
            const std::string& piece = kPieces[random() % kPieces.size()];
            if (piece.find('\n') == std::string::npos) long_line += piece;
        }
        text += long_line + "\n";
    }
    write("long-mixed.txt", text);
    const ReferenceLines lines(text);
    std::vector<std::string> needles;
    for (std::size_t seam = std::size_t{1} << 20; seam + 64 < text.size(); seam += std::size_t{1} << 20) {
        for (int k = 0; k < 12; ++k) {
            std::string cut = text.substr(seam - 20 + random() % 40, 1 + random() % 16);
            if (cut.find('\n') != std::string::npos) cut = cut.substr(0, cut.find('\n'));
            if (cut.empty()) continue;
            if (k % 3 == 0) {
                for (char& c : cut) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            needles.push_back(cut);
        }
    }
    for (const auto& needle : needles) {
        for (const bool ignore_case : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "needle \"" << needle << "\", ignore case " << ignore_case);
            EXPECT_EQ(searched("Documents/long-mixed.txt", needle, ignore_case), reference(lines, needle, ignore_case));
        }
    }
}

}  // namespace
