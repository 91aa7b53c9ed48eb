// The file tools on a real temporary home: results, refusals, and the attacks
// that links and special files make possible.
#include "devices/fs_tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "base/utf8.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using devices::DeviceToolError;

// The fixture creates these same three folders in the temporary home, so a granted root is never
// missing by accident. Tests pass requests relative to the home ("Documents/a.txt") and get
// answers back with a leading "~/".
const devices::GrantedRoots kRoots = {"Desktop", "Documents", "Downloads"};

// A file that cannot be opened reads as an empty string, the same as an empty file. Compare
// against non-empty text, or check existence separately, when the difference matters.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// are in the file before the tool under test runs. An existing file is truncated, and a link at
// the path is followed.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets a fresh home with the granted folders, plus outside_, a separate folder that no
// grant covers. Tests point links into outside_ and then check that nothing was listed from it,
// written to it or created in it.
class FsToolsTest : public ::testing::Test {
protected:
    FsToolsTest() {
        // mkdtemp writes the unique name over the six X's in the buffer itself, so the template
        // has to be a mutable string and not a literal. The unique name keeps tests that run side
        // by side apart.
        std::string pattern = (fs::temp_directory_path() / "pembly-outside-XXXXXX").string();
        outside_ = ::mkdtemp(pattern.data());
        for (const char* dir : {"Documents", "Desktop", "Downloads"}) fs::create_directories(home() / dir);
    }
    ~FsToolsTest() override {
        // The overload with an error code does not throw for file system errors. An exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(outside_, ignored);
    }
    fs::path home() const { return home_.root(); }
    fs::path docs() const { return home() / "Documents"; }

    testing_support::TempHome home_;
    fs::path outside_;
};

// EXPECT_FALSE only records the failure and goes on, so the value returned must be valid even when
// the tool unexpectedly succeeded. In that case an empty error comes back, and the caller's
// comparison fails too, without reading an error that is not there.
template <class T>
DeviceToolError error_of(const devices::ToolResult<T>& result) {
    EXPECT_FALSE(result.has_value());
    return result ? DeviceToolError{} : result.error();
}

// ---- list and stat ------------------------------------------------------------------

TEST_F(FsToolsTest, ListStopsAtMaxEntriesAndSaysSo) {
    // Three files meet limits of 3, 2 and 0. A limit met exactly is not a truncation; the flag
    // means that at least one more entry was left out.
    for (const char* name : {"a", "b", "c"}) write_file(docs() / name, "x");
    auto all = devices::device_fs_list({"Documents", false, false, 3}, kRoots);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->entries.size(), 3u);
    EXPECT_FALSE(all->truncated);
    auto cut = devices::device_fs_list({"Documents", false, false, 2}, kRoots);
    EXPECT_EQ(cut->entries.size(), 2u);
    EXPECT_TRUE(cut->truncated);
    // Zero is taken literally here: no entries, yet truncated, because the folder is not empty.
    // device_fs_find treats a limit of 0 differently and still returns one entry.
    auto none = devices::device_fs_list({"Documents", false, false, 0}, kRoots);
    EXPECT_TRUE(none->entries.empty());
    EXPECT_TRUE(none->truncated);
}

TEST_F(FsToolsTest, ListWalksDepthFirstInByteOrderWithoutFollowingLinks) {
    // The names are picked to tell byte order from alphabetical order: "B" (0x42) comes before "a"
    // (0x61). The link leads to a folder with a file in it, so following it would add an entry to
    // the list.
    fs::create_directories(docs() / "B/inner");
    fs::create_directories(docs() / "a");
    fs::create_directories(docs() / ".hidden");
    write_file(docs() / "B/inner/deep.txt", "12345");
    write_file(docs() / "a/x.txt", "x");
    write_file(outside_ / "secret.txt", "s");
    fs::create_directory_symlink(outside_, docs() / "link");
    ASSERT_EQ(::mkfifo((docs() / "pipe").c_str(), 0600), 0);

    auto listed = devices::device_fs_list({"Documents", true, false, 100}, kRoots);
    ASSERT_TRUE(listed);
    std::vector<std::string> paths;
    // Path and type are joined so that one comparison checks order, types and the absence of
    // extras such as .hidden or secret.txt. The top level gives B, a, link, pipe; then "a", the
    // last real folder, is walked before B.
    for (const auto& entry : listed->entries) paths.push_back(entry.path + ":" + entry.type);
    // A directory's entries come together; its last subdirectory is walked first.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "~/Documents/B:dir", "~/Documents/a:dir", "~/Documents/link:symlink",
                         "~/Documents/pipe:file", "~/Documents/a/x.txt:file", "~/Documents/B/inner:dir",
                         "~/Documents/B/inner/deep.txt:file"}));
    // Entry 2 is the link, which reports size 0 whatever it points at. The last entry is deep.txt
    // with its 5 bytes.
    EXPECT_EQ(listed->entries[2].size, 0u);
    EXPECT_EQ(listed->entries.back().size, 5u);

    // The dot (0x2E) sorts before every letter, so with hidden names switched on .hidden moves to
    // the front, ahead of B.
    auto hidden = devices::device_fs_list({"Documents", false, true, 100}, kRoots);
    EXPECT_EQ(hidden->entries.front().name, ".hidden");

    EXPECT_EQ(error_of(devices::device_fs_list({"Documents/a/x.txt", false, false, 10}, kRoots)),
              (DeviceToolError{"not_a_dir", "Documents/a/x.txt is not a directory"}));
}

TEST_F(FsToolsTest, StatDescribesTheLinkTarget) {
    write_file(docs() / "target.txt", "hello");
    // The link and its target have different names, so the checks on name and path show that the
    // link was resolved before anything was described.
    fs::create_symlink(docs() / "target.txt", docs() / "alias");
    auto stat = devices::device_fs_stat({"Documents/alias"}, kRoots);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->name, "target.txt");
    EXPECT_EQ(stat->path, "~/Documents/target.txt");
    EXPECT_EQ(stat->type, "file");
    EXPECT_EQ(stat->size, 5u);
    // Key order is part of the answer: the JSON object has to begin with the name.
    const auto json = devices::to_json(*stat);
    EXPECT_EQ(json.begin().key(), "name");
    EXPECT_EQ(devices::device_fs_stat({"Documents"}, kRoots)->type, "dir");
}

TEST(Rfc3339Utc, WritesUtcWithTrimmedFractions) {
    // Trailing zeros go, so 123456700 ns becomes .1234567, and a zero fraction loses its point as
    // well. Nanoseconds count forward even before 1970: -1 s plus 500000000 ns is half a second
    // before the epoch, hence 23:59:59.5. A year that needs five digits does not fit the format
    // and falls back to the epoch.
    EXPECT_EQ(devices::rfc3339_utc(1714558830, 123456700), "2024-05-01T10:20:30.1234567Z");
    EXPECT_EQ(devices::rfc3339_utc(1714558830, 0), "2024-05-01T10:20:30Z");
    EXPECT_EQ(devices::rfc3339_utc(-1, 500000000), "1969-12-31T23:59:59.5Z");
    EXPECT_EQ(devices::rfc3339_utc(253402300800, 0), "1970-01-01T00:00:00Z");  // year 10000
}

// ---- find and the glob --------------------------------------------------------------

TEST(GlobMatch, MatchesBytesWithAsciiCaseFolding) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    for (const auto& c : {Case{"notes.txt", "*.TXT", true}, Case{"\xC3\xA9", "?", false},
                          Case{"\xC3\xA9", "??", true}, Case{"abxbyc", "a*b*c", true}, Case{"abxby", "a*b*c", false},
                          Case{"", "", true}, Case{"a", "", false}, Case{"", "**", true},
                          Case{"\xC3\x89", "\xC3\xA9", false}}) {
        EXPECT_EQ(devices::glob_match(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
    }
}

TEST(GlobMatch, PathologicalPatternsStayFast) {
    // The name holds no "b", so the match can only fail, and a matcher that backtracks into every
    // star would first try each way to place the a's among 5000 positions. The steady clock is
    // used because changes to the wall clock do not move it.
    const std::string name(5000, 'a');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(devices::glob_match(name, "*a*a*a*a*a*a*a*a*a*a*b"));
    // Exponential backtracking would take ages; the linear matcher is instant.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(FsToolsTest, FindTestsNamesBelowTheFolder) {
    // Each item tests one rule: a matching file inside a hidden folder, a folder whose name
    // matches "notes*", an upper-case extension, and a link to a folder with a matching name.
    fs::create_directories(docs() / "sub/.secret");
    fs::create_directories(docs() / "notes.d");
    write_file(docs() / "notes.txt", "");
    write_file(docs() / "sub/more.TXT", "");
    write_file(docs() / "sub/.secret/hidden.txt", "");
    fs::create_directory_symlink(outside_, docs() / "linked.txt");

    auto found = devices::device_fs_find({"Documents", "*.txt", 200, false}, kRoots);
    ASSERT_TRUE(found);
    std::vector<std::string> paths;
    for (const auto& entry : found->entries) paths.push_back(entry.path);
    // A link is tested by name even without includeDirs; hidden names never show.
    EXPECT_EQ(paths, (std::vector<std::string>{"~/Documents/linked.txt", "~/Documents/notes.txt",
                                               "~/Documents/sub/more.TXT"}));

    // The last argument lets folders into the result, so notes.d is counted next to notes.txt.
    auto dirs = devices::device_fs_find({"Documents", "notes*", 200, true}, kRoots);
    EXPECT_EQ(dirs->entries.size(), 2u);
    // A limit of 0 is raised to one. Three visible names match "*" here, so one entry comes back
    // and the answer is marked truncated.
    auto limited = devices::device_fs_find({"Documents", "*", 0, false}, kRoots);
    EXPECT_EQ(limited->entries.size(), 1u);
    EXPECT_TRUE(limited->truncated);
    // An empty pattern is not an error: it matches only an empty name, which no file has.
    auto empty = devices::device_fs_find({"Documents", "", 200, false}, kRoots);
    EXPECT_TRUE(empty->entries.empty());
}

// ---- grep ---------------------------------------------------------------------------

TEST_F(FsToolsTest, GrepFindsLinesAsWritten) {
    write_file(docs() / "a.txt", "first\r\nSTRASSE here\nno\n\xCE\x9F\xCE\xB4\xCF\x8C\xCF\x82 street\nlast STRASSE");
    write_file(docs() / "long.txt", std::string(300, 'x') + "needle" + std::string(694, 'y') + "\n");
    // The explicit length of 7 keeps the NUL, where a plain literal would stop in front of it.
    // That NUL is what makes the file count as binary.
    write_file(docs() / "bin.dat", std::string("needle\0", 7));
    write_file(docs() / ".hidden.txt", "needle");
    ASSERT_EQ(::mkfifo((docs() / "pipe.txt").c_str(), 0600), 0);

    auto ci = devices::device_fs_grep({"Documents/a.txt", "strasse", std::nullopt, true, 200}, kRoots);
    ASSERT_TRUE(ci);
    ASSERT_EQ(ci->matches.size(), 2u);
    EXPECT_EQ(ci->matches[0].line, 2u);
    EXPECT_EQ(ci->matches[0].text, "STRASSE here");
    EXPECT_EQ(ci->matches[1].line, 5u);  // a last line without a line feed counts

    auto greek = devices::device_fs_grep({"Documents", "\xCE\xBF\xCE\xB4\xCF\x8C\xCF\x82", "*.txt", true, 200}, kRoots);
    ASSERT_EQ(greek->matches.size(), 1u);
    EXPECT_EQ(greek->matches[0].line, 4u);

    // The FIFO in the walk is never opened; binary and hidden files are passed over.
    auto walked = devices::device_fs_grep({"Documents", "needle", std::nullopt, false, 200}, kRoots);
    ASSERT_EQ(walked->matches.size(), 1u);
    EXPECT_EQ(walked->matches[0].path, "~/Documents/long.txt");
    // The line has 300 + 6 + 694 = 1000 characters and the answer keeps the first 400, which
    // leaves 94 of the y's after the needle.
    EXPECT_EQ(walked->matches[0].text, std::string(300, 'x') + "needle" + std::string(94, 'y'));

    // Hidden files are passed over in a walk only; one that is named directly is searched.
    auto hidden = devices::device_fs_grep({"Documents/.hidden.txt", "needle", std::nullopt, false, 200}, kRoots);
    EXPECT_EQ(hidden->matches.size(), 1u);

    // An empty needle would be found in every line, so it is refused instead of returning the
    // whole file.
    EXPECT_EQ(error_of(devices::device_fs_grep({"Documents", "", std::nullopt, false, 200}, kRoots)),
              (DeviceToolError{"invalid_args", "pattern is empty"}));
}

TEST_F(FsToolsTest, GrepCountsLinesAcrossBlocksAndStopsAtTheLimit) {
    std::string big;
    for (int i = 1; i <= 200000; ++i) big += (i % 50000 == 0 ? "match " : "filler line ") + std::to_string(i) + "\n";
    write_file(docs() / "big.txt", big);
    auto found = devices::device_fs_grep({"Documents/big.txt", "match", std::nullopt, false, 200}, kRoots);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->matches.size(), 4u);
    EXPECT_EQ(found->matches[3].line, 200000u);
    EXPECT_EQ(found->matches[3].text, "match 200000");
    EXPECT_FALSE(found->truncated);

    // Three of the four matches fit, and the fourth is what sets the truncated flag.
    auto limited = devices::device_fs_grep({"Documents/big.txt", "match", std::nullopt, false, 3}, kRoots);
    EXPECT_EQ(limited->matches.size(), 3u);
    EXPECT_TRUE(limited->truncated);
}

// Lines longer than the search's block are searched piece by piece: a needle
// across the seam of two pieces, a character cut by the seam, a capital sigma
// parted from the letter after it, and the lines after.
TEST_F(FsToolsTest, GrepFindsNeedlesInLinesLongerThanABlock) {
    // This has to equal the block size of the search. If that size changes, the cases below still
    // pass but no longer put anything across a seam, so change both together.
    const std::size_t seam = 1 << 20;  // where the first piece of a long first line ends
    struct Case {
        const char* name;
        std::string bytes;
        std::string pattern;
        bool ignore_case;
        std::vector<std::uint64_t> lines;
        std::string first_text_start;
    };
    // Only "nee" fits before the seam; "dle" opens the next piece. The 3 MiB of filler spreads the
    // first line over several pieces, and the second needle shows that the line count is still
    // right after them.
    std::string across = std::string(seam - 3, 'x') + "needle" + std::string(3 << 20, 'y') + "\nneedle\n";
    // "abc" and euro signs up to one byte before the seam, so the seam cuts the first "é".
    std::string euros = "abc";
    while (euros.size() < seam - 1) euros += "\xE2\x82\xAC";
    // The filler fits exactly: 1048575 - 3 = 1048572, which is 349524 euro signs of three bytes.
    // The first byte of "é" is then the last byte of the first piece, and its second byte opens
    // the next one.
    EXPECT_EQ(euros.size(), seam - 1);
    euros += "\xC3\xA9t\xC3\xA9";
    euros += std::string(2 << 20, 'z');
    // The sigma fills the last two bytes of the first piece and the alpha opens the second. If the
    // first piece were lowered alone, the sigma would seem to end a word and become the final
    // form, so one case needs the medial form found and the next needs the final form not found.
    const std::string sigma_at_seam = std::string(seam - 2, 'x') + "\xCE\xA3\xCE\x91" + std::string(2 << 20, 'y');
    const std::vector<Case> cases = {
        {"across the seam", across, "needle", false, {1, 2}, "xxxxxxxx"},
        {"cut character", euros, "\xC3\x89T\xC3\x89", true, {1}, "abc\xE2\x82\xAC"},
        {"no line feed at all, match at the end", std::string(5 << 20, 'q') + "Needle", "needle", true, {1}, "qqqq"},
        // A capital sigma before a letter lowers to the medial form, even when the seam parts them.
        {"capital sigma at the seam", sigma_at_seam, "\xCF\x83\xCE\xB1", true, {1}, "xxxx"},
        {"no final sigma at the seam", sigma_at_seam, "\xCF\x82", true, {}, ""},
        {"no line feed at all, no match", std::string(5 << 20, 'q'), "needle", false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(docs() / "long.txt", c.bytes);
        auto found = devices::device_fs_grep({"Documents/long.txt", c.pattern, std::nullopt, c.ignore_case, 200}, kRoots);
        ASSERT_TRUE(found);
        std::vector<std::uint64_t> lines;
        for (const auto& match : found->matches) lines.push_back(match.line);
        EXPECT_EQ(lines, c.lines);
        // Without a match there is no first text to look at, and indexing the empty vector would
        // be undefined.
        if (found->matches.empty()) continue;
        EXPECT_TRUE(found->matches[0].text.starts_with(c.first_text_start));
        // The text is cut after 400 characters, each at most four bytes long, which gives 1600.
        // The line of euro signs makes the validity check count, since a cut at a fixed byte could
        // land inside a character.
        EXPECT_LE(found->matches[0].text.size(), 1600u);
        EXPECT_TRUE(base::is_valid_utf8(found->matches[0].text));
    }
}

// Case is ignored in non-ASCII text whichever way the search goes: through the
// ASCII run of the needle, or through lowering the whole text.
TEST_F(FsToolsTest, GrepIgnoresCaseInNonAsciiText) {
    write_file(docs() / "mixed.txt",
               "caf\xC3\xA9 ZEBRAC\xC3\x93RN\n"          // 1: an accented capital
               "\xE2\x84\xAA" "ELVIN scale\n"              // 2: the Kelvin sign lowers to k
               "\xC4\xB0STANBUL\n"                          // 3: the dotted capital I
               "zebrac\xC3\xB3 rn, Kelvin, istanbul\n"      // 4: the runs, not the needles
               "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\n");  // 5: Greek only
    struct Case {
        const char* needle;
        std::vector<std::uint64_t> lines;
    };
    for (const auto& c : std::vector<Case>{{"zebrac\xC3\xB3rn", {1}},
                                           {"kelvin", {2, 4}},
                                           {"i\xCC\x87stanbul", {3}},
                                           {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", {5}}}) {
        SCOPED_TRACE(c.needle);
        auto found = devices::device_fs_grep({"Documents/mixed.txt", c.needle, std::nullopt, true, 200}, kRoots);
        ASSERT_TRUE(found);
        std::vector<std::uint64_t> lines;
        for (const auto& match : found->matches) lines.push_back(match.line);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(FsToolsTest, GrepSkipsLargeFilesOnlyInAWalk) {
    // The a's alone fill 4 MiB and the needle's line adds 8 bytes, so the file is just above that
    // size. A walk skips it without an error, while naming the file has it searched in full.
    std::string large(4194304, 'a');
    large += "\nneedle\n";
    write_file(docs() / "large.txt", large);
    auto walked = devices::device_fs_grep({"Documents", "needle", std::nullopt, false, 200}, kRoots);
    EXPECT_TRUE(walked->matches.empty());
    auto direct = devices::device_fs_grep({"Documents/large.txt", "needle", std::nullopt, false, 200}, kRoots);
    ASSERT_EQ(direct->matches.size(), 1u);
    EXPECT_EQ(direct->matches[0].line, 2u);
}

// ---- read -----------------------------------------------------------------------------

struct ReadCase {
    // The name is also used as the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string bytes;
    std::uint64_t max_bytes;
    std::string content;  // expected, or the error message when `code` is set
    std::uint64_t lines;
    bool truncated;
    std::string code;
};

// Without this, GoogleTest would print the parameter in its own way, and one case carries over
// 8000 bytes. The function is found through the type's namespace, so it must stay beside ReadCase.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class FsReadCases : public FsToolsTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(FsReadCases, AnswersAsTheCaseSays) {
    const auto& c = GetParam();
    write_file(docs() / "f", c.bytes);
    auto read = devices::device_fs_read({"Documents/f", c.max_bytes}, kRoots);
    // For a refusal, `content` holds the part of the message that follows the path, so the case
    // "InvalidByte" expects "Documents/f is not UTF-8 text".
    if (!c.code.empty()) {
        EXPECT_EQ(error_of(read), (DeviceToolError{c.code, "Documents/f" + c.content}));
        return;
    }
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->content, c.content);
    // The size is that of the whole file, even when the content was cut short or a byte order mark
    // was left out of it.
    EXPECT_EQ(read->size, c.bytes.size());
    EXPECT_EQ(read->lines, c.lines);
    EXPECT_EQ(read->truncated, c.truncated);
}

// Lines are line feeds plus one, so "a\nb\n" has 3, but empty content has 0. A limit of 0 is
// raised to one byte. A limit of 4 cuts the euro sign in "ab€" after two of its three bytes, and
// the partial character is dropped; the same broken bytes at the real end of a file make it not
// text. The PDF mark is looked for in the bytes read, so "%PD" is plain text. A NUL counts as
// binary only within the first 8192 bytes, and the last case puts one right after them.
const ReadCase kReadCases[] = {
    {"Empty", "", 100, "", 0, false, ""},
    {"TwoLines", "a\nb", 100, "a\nb", 2, false, ""},
    {"TrailingLineFeed", "a\nb\n", 100, "a\nb\n", 3, false, ""},
    {"ExactlyMaxBytes", "abcd", 4, "abcd", 1, false, ""},
    {"OneMoreThanMaxBytes", "abcde", 4, "abcd", 1, true, ""},
    {"ZeroReadsOneByte", "abc", 0, "a", 1, true, ""},
    {"CutInsideCharacter", "ab\xE2\x82\xAC", 4, "ab", 1, true, ""},
    {"IncompleteCharacterAtRealEnd", "ab\xE2\x82", 100, " is not UTF-8 text", 0, false, "unsupported"},
    {"InvalidByte", "a\xFFz", 100, " is not UTF-8 text", 0, false, "unsupported"},
    {"OnlyByteOrderMark", "\xEF\xBB\xBF", 100, "", 0, false, ""},
    {"Pdf", "%PDF-1.7\n\0\0", 100, " is a PDF \u2014 use fs.ocr", 0, false, "unsupported"},
    {"PdfCutBeforeItsMarkIsText", "%PDF-1.7", 3, "%PD", 1, true, ""},
    {"NulNearStart", std::string("ab\0cd", 5), 100,
     " looks binary \u2014 use fs.ocr for images/PDF or fs.upload", 0, false, "unsupported"},
    {"NulAfterProbe", std::string(8192, 'a') + std::string(1, '\0'), 9000, std::string(8192, 'a') + std::string(1, '\0'),
     1, false, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, FsReadCases, ::testing::ValuesIn(kReadCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FsToolsTest, ReadRefusesWhatIsNotARegularFileWithoutBlocking) {
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a tool
    // that opened it the plain way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((docs() / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(error_of(devices::device_fs_read({"Documents/pipe", 100}, kRoots)),
              (DeviceToolError{"not_a_file", "Documents/pipe is not a regular file"}));
    EXPECT_EQ(error_of(devices::device_fs_read({"Documents", 100}, kRoots)),
              (DeviceToolError{"not_a_file", "Documents is not a regular file"}));
}

// ---- write ----------------------------------------------------------------------------

TEST(LenientBase64, DecodesBothAlphabetsAndIgnoresLayout) {
    // Line breaks are skipped, and so is "=" wherever it stands, even in front. A single leftover
    // character carries 6 bits, too few for a byte, and decodes to nothing without an error.
    // Spaces and tabs are refused.
    EXPECT_EQ(devices::decode_lenient_base64("aGVs\nbG8=\r\n"), "hello");
    EXPECT_EQ(devices::decode_lenient_base64("-_-_"), devices::decode_lenient_base64("+/+/"));
    EXPECT_EQ(devices::decode_lenient_base64("a"), "");
    EXPECT_EQ(devices::decode_lenient_base64("=a=GVsbG8"), "hello");
    EXPECT_EQ(devices::decode_lenient_base64("aGVs bG8"), std::nullopt);
    EXPECT_EQ(devices::decode_lenient_base64("aGVs\tbG8"), std::nullopt);
}

TEST_F(FsToolsTest, WriteSettlesTheContentBeforeThePath) {
    // The path lies outside every granted root, so an error about the arguments proves that the
    // content was settled first. Two empty strings still clash in the second call: what counts is
    // whether a value was given, not whether it has any bytes.
    EXPECT_EQ(error_of(devices::device_fs_write({"/etc/x", std::nullopt, std::nullopt, false, false}, kRoots)),
              (DeviceToolError{"invalid_args", "content or base64 is required"}));
    EXPECT_EQ(error_of(devices::device_fs_write({"/etc/x", "", "", false, false}, kRoots)),
              (DeviceToolError{"invalid_args", "content and base64 are mutually exclusive"}));
    EXPECT_EQ(error_of(devices::device_fs_write({"/etc/x", std::nullopt, "a b", false, false}, kRoots)),
              (DeviceToolError{"invalid_args", "invalid base64"}));
}

TEST_F(FsToolsTest, WriteCreatesReplacesAndRefuses) {
    // The last flag asks for missing parent folders to be created, and the one before it allows
    // overwriting.
    auto created = devices::device_fs_write({"Documents/new/deeper/a.txt", "hi", std::nullopt, false, true}, kRoots);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->path, "~/Documents/new/deeper/a.txt");
    EXPECT_EQ(created->bytes_written, 2u);
    EXPECT_EQ(read_file(docs() / "new/deeper/a.txt"), "hi");

    EXPECT_EQ(error_of(devices::device_fs_write({"Documents/new/deeper/a.txt", "x", std::nullopt, false, false}, kRoots)),
              (DeviceToolError{"already_exists", "~/Documents/new/deeper/a.txt already exists (set overwrite)"}));
    EXPECT_EQ(read_file(docs() / "new/deeper/a.txt"), "hi");

    ::chmod((docs() / "new/deeper/a.txt").c_str(), 0750);
    // "aGk=" decodes to "hi", the same text as before. What this call tests is the mode: the
    // replaced file must still have the 0750 set just above.
    ASSERT_TRUE(devices::device_fs_write({"Documents/new/deeper/a.txt", std::nullopt, "aGk=", true, false}, kRoots));
    EXPECT_EQ(read_file(docs() / "new/deeper/a.txt"), "hi");
    // The mask keeps the set-id and sticky bits along with the ordinary ones, so the comparison
    // also shows that none of those was added.
    EXPECT_EQ(fs::status(docs() / "new/deeper/a.txt").permissions() & fs::perms::all, static_cast<fs::perms>(0750));

    // A folder at the target is reported as existing, as a file would be. Allowing overwriting
    // does not help, because a folder is never replaced by a file; only the error changes.
    EXPECT_EQ(error_of(devices::device_fs_write({"Documents/new", "x", std::nullopt, false, false}, kRoots)).code,
              "already_exists");
    EXPECT_EQ(error_of(devices::device_fs_write({"Documents/new", "x", std::nullopt, true, false}, kRoots)),
              (DeviceToolError{"not_a_file", "~/Documents/new is a directory"}));
    auto empty = devices::device_fs_write({"Documents/empty", "", std::nullopt, false, false}, kRoots);
    EXPECT_EQ(empty->bytes_written, 0u);
}

TEST_F(FsToolsTest, WriteNeverFollowsLinksAtTheTargetOrTheTemporaryName) {
    write_file(outside_ / "victim", "keep");
    // A planted link at the temporary name, and a user's file at the next one.
    const std::string pid = std::to_string(::getpid());
    // The tool runs in this process, so the pid in its temporary names is the one read above. The
    // first name is a link and the second is taken, which forces it on to "-2". These names must
    // follow the tool's own scheme, or the test passes without meeting a collision.
    fs::create_symlink(outside_ / "victim", docs() / ("Makefile..tmp-" + pid));
    write_file(docs() / ("Makefile..tmp-" + pid + "-1"), "user file");
    // A dangling link at the target itself.
    fs::create_symlink(outside_ / "created-outside", docs() / "Makefile");

    // Overwriting is off, yet the write succeeds: a dangling link at the target does not count as
    // an existing file. The link itself is replaced by a regular file, and its destination is
    // never created.
    auto written = devices::device_fs_write({"Documents/Makefile", "all:", std::nullopt, false, false}, kRoots);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(read_file(outside_ / "victim"), "keep");
    EXPECT_FALSE(fs::exists(outside_ / "created-outside"));
    EXPECT_FALSE(fs::is_symlink(docs() / "Makefile"));
    EXPECT_EQ(read_file(docs() / "Makefile"), "all:");
    EXPECT_EQ(read_file(docs() / ("Makefile..tmp-" + pid + "-1")), "user file");
    // The third temporary name was the free one, and nothing may be left under it once the write
    // is done.
    EXPECT_FALSE(fs::exists(docs() / ("Makefile..tmp-" + pid + "-2")));
}

TEST_F(FsToolsTest, PatchReplacesExactText) {
    // The literal is split because a hex escape takes in every hex digit after it, and "a" is one.
    // Occurrences are counted without overlap: "aa" is in "aaaa" at 0 and 2, which makes 2 and not
    // 3. Line ends are compared as they stand, so a needle with a bare line feed misses the CR LF.
    // The byte order mark and the CR LF both survive the patch.
    write_file(docs() / "p.txt", "\xEF\xBB\xBF" "aaaa\r\nend");
    EXPECT_EQ(error_of(devices::device_fs_patch({"Documents/p.txt", "aa", "b", false}, kRoots)),
              (DeviceToolError{"invalid_args", "oldString occurs 2 times; add context or set replaceAll"}));
    EXPECT_EQ(error_of(devices::device_fs_patch({"Documents/p.txt", "aaaa\nend", "b", false}, kRoots)),
              (DeviceToolError{"not_found", "oldString not found in file"}));
    EXPECT_EQ(error_of(devices::device_fs_patch({"Documents/p.txt", "", "b", false}, kRoots)),
              (DeviceToolError{"invalid_args", "oldString must not be empty"}));
    auto patched = devices::device_fs_patch({"Documents/p.txt", "aa", "b", true}, kRoots);
    ASSERT_TRUE(patched);
    EXPECT_EQ(patched->replacements, 2u);
    EXPECT_EQ(read_file(docs() / "p.txt"), "\xEF\xBB\xBF" "bb\r\nend");

    const DeviceToolError too_big{"unsupported", "patch only works on text files up to 8 MiB"};
    // Exactly 8 MiB is still accepted, which shows in the error being about the missing text. One
    // byte more is refused for its size, and a folder gets that same answer.
    write_file(docs() / "big.txt", std::string(8388608, 'z'));
    EXPECT_EQ(error_of(devices::device_fs_patch({"Documents/big.txt", "q", "r", false}, kRoots)).code, "not_found");
    write_file(docs() / "big.txt", std::string(8388609, 'z'));
    EXPECT_EQ(error_of(devices::device_fs_patch({"Documents/big.txt", "q", "r", false}, kRoots)), too_big);
    EXPECT_EQ(error_of(devices::device_fs_patch({"Documents", "q", "r", false}, kRoots)), too_big);
    // The needle "caf" is in the file, so the refusal comes from the lone byte 0xE9 after it,
    // which starts a UTF-8 sequence that never ends.
    write_file(docs() / "latin1.txt", "caf\xE9");
    EXPECT_EQ(error_of(devices::device_fs_patch({"Documents/latin1.txt", "caf", "r", false}, kRoots)),
              (DeviceToolError{"unsupported", "file is not UTF-8 text"}));
}

TEST_F(FsToolsTest, MkdirCreatesOnlyWhatIsMissing) {
    // Missing parents are created without being asked for, and a folder that already exists is a
    // success with the same answer. Only something that is not a folder stands in the way.
    auto made = devices::device_fs_mkdir({"Documents/x/y"}, kRoots);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->path, "~/Documents/x/y");
    EXPECT_TRUE(fs::is_directory(docs() / "x/y"));
    EXPECT_EQ(devices::device_fs_mkdir({"Documents/x/y"}, kRoots)->path, "~/Documents/x/y");
    write_file(docs() / "file", "");
    EXPECT_EQ(error_of(devices::device_fs_mkdir({"Documents/file"}, kRoots)),
              (DeviceToolError{"already_exists", "~/Documents/file exists and is a file"}));
}

TEST_F(FsToolsTest, TagsAndXattrCheckThePathThenRefuse) {
    // A missing path is reported as missing even though the tool would refuse in the end, so the
    // path check has to stay in front of the platform answer.
    EXPECT_EQ(error_of(devices::device_fs_tags({"Documents/missing", std::nullopt}, kRoots)).code, "not_found");
    EXPECT_EQ(error_of(devices::device_fs_tags({"Documents", std::nullopt}, kRoots)),
              (DeviceToolError{"unsupported", "Finder tags are macOS only"}));
    EXPECT_EQ(error_of(devices::device_fs_xattr({"Documents", std::nullopt, std::nullopt, false}, kRoots)),
              (DeviceToolError{"unsupported", "xattr is macOS only"}));
}

// ---- copy, move, trash ----------------------------------------------------------------

TEST_F(FsToolsTest, CopyNeverTruncatesTheSourceOrWritesThroughALink) {
    write_file(docs() / "a.txt", "content");
    // The same file is named in two spellings, so paths must be compared after they are resolved
    // and not as strings. If the destination were opened for writing before that check, the source
    // would already be empty, which is why its content is read again afterwards.
    EXPECT_EQ(error_of(devices::device_fs_copy({"Documents/a.txt", "Documents/a.txt", false}, kRoots)),
              (DeviceToolError{"already_exists", "~/Documents/a.txt already exists"}));
    EXPECT_EQ(error_of(devices::device_fs_copy({"Documents/a.txt", "~/Documents/a.txt", true}, kRoots)),
              (DeviceToolError{"invalid_args", "source and destination are the same file"}));
    EXPECT_EQ(read_file(docs() / "a.txt"), "content");

    fs::create_symlink(outside_ / "planted", docs() / "dangling");
    // Unlike device_fs_write, a copy without overwriting refuses a dangling link at the
    // destination. With overwriting the link itself is replaced, and nothing appears where it
    // pointed.
    EXPECT_FALSE(devices::device_fs_copy({"Documents/a.txt", "Documents/dangling", false}, kRoots));
    auto replaced = devices::device_fs_copy({"Documents/a.txt", "Documents/dangling", true}, kRoots);
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_FALSE(fs::exists(outside_ / "planted"));
    EXPECT_FALSE(fs::is_symlink(docs() / "dangling"));

    auto copied = devices::device_fs_copy({"Documents/a.txt", "Desktop/b.txt", false}, kRoots);
    ASSERT_TRUE(copied);
    EXPECT_EQ(devices::to_json(*copied).dump(), R"({"src":"~/Documents/a.txt","dst":"~/Desktop/b.txt","bytes":7})");
    EXPECT_EQ(read_file(home() / "Desktop/b.txt"), "content");

    EXPECT_EQ(error_of(devices::device_fs_copy({"Documents", "Desktop/d", false}, kRoots)),
              (DeviceToolError{"not_a_file", "Documents is not a regular file"}));
    // A copy does not create missing parents. This message gives the absolute path of the missing
    // folder, while the one above repeats the path as it was requested.
    EXPECT_EQ(error_of(devices::device_fs_copy({"Documents/a.txt", "Desktop/no/b.txt", false}, kRoots)),
              (DeviceToolError{"not_found", "no such file or directory: " + (home() / "Desktop/no").string()}));
    fs::create_directories(home() / "Desktop/dir");
    EXPECT_EQ(error_of(devices::device_fs_copy({"Documents/a.txt", "Desktop/dir", true}, kRoots)).code, "internal");
    EXPECT_TRUE(fs::is_directory(home() / "Desktop/dir"));
}

TEST_F(FsToolsTest, MoveRenamesFilesAndFoldersButNeverOntoAFolder) {
    fs::create_directories(docs() / "folder/inner");
    write_file(docs() / "a.txt", "12345");
    // The byte count is the size of a moved file; a folder reports 0 whatever it contains.
    auto file = devices::device_fs_move({"Documents/a.txt", "Desktop/a.txt", false}, kRoots);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->bytes, 5u);
    auto folder = devices::device_fs_move({"Documents/folder", "Downloads/folder", false}, kRoots);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->bytes, 0u);
    EXPECT_TRUE(fs::is_directory(home() / "Downloads/folder/inner"));

    write_file(docs() / "b.txt", "b");
    EXPECT_EQ(error_of(devices::device_fs_move({"Documents/b.txt", "Desktop/a.txt", false}, kRoots)),
              (DeviceToolError{"already_exists", "~/Desktop/a.txt already exists"}));
    ASSERT_TRUE(devices::device_fs_move({"Documents/b.txt", "Desktop/a.txt", true}, kRoots));
    EXPECT_EQ(read_file(home() / "Desktop/a.txt"), "b");

    // POSIX rename puts a folder onto an empty folder without complaint, so the refusal has to
    // come from a check in the tool. The source must still be there afterwards.
    fs::create_directories(docs() / "empty");
    fs::create_directories(docs() / "src-dir");
    EXPECT_EQ(error_of(devices::device_fs_move({"Documents/src-dir", "Documents/empty", true}, kRoots)).message,
              "Is a directory (os error 21)");
    EXPECT_TRUE(fs::exists(docs() / "src-dir"));
    EXPECT_EQ(error_of(devices::device_fs_move({"Desktop/a.txt", "Desktop/a.txt", true}, kRoots)),
              (DeviceToolError{"invalid_args", "source and destination are the same file"}));
}

// A destination ending in "/" or "/." names the folder it ends in, for every tool
// that creates one.
TEST_F(FsToolsTest, ADestinationEndingInASlashNamesWhatItEndsIn) {
    write_file(docs() / "a.txt", "a");
    write_file(docs() / "b.txt", "b");
    auto made = devices::device_fs_mkdir({"Documents/Reports/"}, kRoots);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->path, "~/Documents/Reports");
    EXPECT_TRUE(fs::is_directory(docs() / "Reports"));
    EXPECT_EQ(devices::device_fs_mkdir({"Documents/Reports/."}, kRoots)->path, "~/Documents/Reports");

    // The trailing slash does not turn the last name into a folder: a regular file called w.txt is
    // written.
    auto written = devices::device_fs_write({"Documents/Reports/w.txt/", "w", std::nullopt, false, false}, kRoots);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(written->path, "~/Documents/Reports/w.txt");
    auto copied = devices::device_fs_copy({"Documents/a.txt", "Desktop/c.txt/.", false}, kRoots);
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(read_file(home() / "Desktop/c.txt"), "a");
    auto moved = devices::device_fs_move({"Documents/b.txt", "Downloads/m.txt/", false}, kRoots);
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(read_file(home() / "Downloads/m.txt"), "b");

    // Nothing is left of "/" once its slash is dropped, so there is no name to create. That is
    // reported even though "/" is not under a granted root.
    EXPECT_EQ(error_of(devices::device_fs_mkdir({"/"}, kRoots)),
              (DeviceToolError{"invalid_args", "path has no file name"}));
}

TEST_F(FsToolsTest, TrashKeepsEveryItem) {
    write_file(docs() / "report.pdf", "1");
    auto first = devices::device_fs_trash({"Documents/report.pdf"}, kRoots);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->path, "~/Documents/report.pdf");
    EXPECT_EQ(first->trashed_to, "~/.local/share/Trash/files/report.pdf");
    // The name is reused twice after the first item went to the trash. Later items get one or two
    // numbers between the stem and the extension, and the first item must keep both its name and
    // its content "1".
    for (int i = 0; i < 2; ++i) {
        write_file(docs() / "report.pdf", "again");
        auto again = devices::device_fs_trash({"Documents/report.pdf"}, kRoots);
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_TRUE(std::regex_match(again->trashed_to,
                                     std::regex(R"(~/\.local/share/Trash/files/report \d+( \d+)?\.pdf)")))
            << again->trashed_to;
    }
    const fs::path trash = home() / ".local/share/Trash/files";
    EXPECT_EQ(std::distance(fs::directory_iterator(trash), fs::directory_iterator()), 3);
    EXPECT_EQ(read_file(trash / "report.pdf"), "1");
    // The info file records the original place as an absolute path, not in the "~/" form of the
    // answers. The date changes with each run, so only the text up to it is compared.
    const std::string info = read_file(home() / ".local/share/Trash/info/report.pdf.trashinfo");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + (docs() / "report.pdf").string() + "\nDeletionDate="))
        << info;

    // The leading dot of ".env" does not start an extension, and the name is kept whole.
    write_file(docs() / ".env", "e");
    EXPECT_TRUE(std::regex_match(devices::device_fs_trash({"Documents/.env"}, kRoots)->trashed_to,
                                 std::regex(R"(~/\.local/share/Trash/files/\.env)")));
    // This call grants "/" itself, so the refusal cannot come from the check of the roots.
    EXPECT_EQ(error_of(devices::device_fs_trash({"/"}, {"/"})), (DeviceToolError{"invalid_args", "cannot trash root"}));
}

}  // namespace
