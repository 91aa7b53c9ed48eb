/*
 * Tests the path from a proposed name and a base64 body to a file on disk. Two table tests check
 * the name cleaning on its own; the others send save_assistant_download through an AskDesk, which
 * supplies a home folder and scripted file dialogs. A dialog's answer has to be queued before the
 * call that opens it, and a call with nothing queued comes back as a cancel. The dialogs also
 * record what they were shown, and the tests compare that record with the reply and the bytes on
 * disk.
 */
#include "assistant/download.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "assistant/ask_desk.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"

namespace {

using ask_testing::AskDesk;
using base::Json;

// A leading newline counts as a character to replace, not as a blank to trim, so "\nreport.pdf "
// keeps an underscore in front while its trailing space goes. Trimming covers Unicode blanks too,
// here U+00A0 and U+3000. The zero byte case needs its explicit length of 8, or the string would
// end after "nul".
TEST(DownloadName, UnsafeCharactersBecomeUnderscoresAndBlanksFallBack) {
    const std::pair<std::string, std::string> cases[] = {
        {"a/b:c\\d.txt", "a_b_c_d.txt"},
        {"   ", "download"},
        {"", "download"},
        {"two\nlines.txt", "two_lines.txt"},
        {"\nreport.pdf ", "_report.pdf"},
        {std::string("nul\0byte", 8), "nul_byte"},
        {"\xC2\xA0spaced\xE3\x80\x80", "spaced"},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(assistant::suggested_download_name(given), expected) << Json(given).dump();
    }
}

// Whatever the assistant or a report names, the dialog proposes a plain, short name: no
// way up, nothing hidden, nothing that turns the text around, nothing the disk refuses.
TEST(DownloadName, IsPlainAndShortWhateverItWasGiven) {
    const std::string long_stem(5000, 'a');
    const std::string long_cjk = [] {
        std::string text;
        for (int i = 0; i < 2000; ++i) text += "\xE5\xA0\xB1";  // 報
        return text;
    }();
    // The limit is 120 bytes with the extension included: 116 letters plus ".txt", or 39
    // three-byte characters (117) plus ".md". An ending with blanks in it is not kept as an
    // extension and is cut off with the rest. In "../../.bashrc" the slashes become underscores, a
    // run of dots shrinks to one and the leading dot goes, which gives "_._.bashrc".
    const std::pair<std::string, std::string> cases[] = {
        {"..", "download"},
        {".", "download"},
        {"../../.bashrc", "_._.bashrc"},
        {"report..txt", "report.txt"},
        {".hidden.txt", "hidden.txt"},
        {"invoice\u202Efdp.exe", "invoicefdp.exe"},
        {"a\u2066b\u2069\u200F.txt", "ab.txt"},
        {"tab\there\x7F\u0085.txt", "tab_here__.txt"},
        {"bad\xFF.txt", "bad_.txt"},
        {long_stem + ".txt", std::string(116, 'a') + ".txt"},
        {long_stem, std::string(120, 'a')},
        {long_stem + ".not an extension", std::string(120, 'a')},
        {long_cjk + ".md", long_cjk.substr(0, 39 * 3) + ".md"},
    };
    for (const auto& [given, expected] : cases) {
        const std::string name = assistant::suggested_download_name(given);
        // The given name may hold invalid UTF-8, such as the lone FF byte, so it is made valid
        // before it goes into the message. The cut to 80 bytes is for the inputs that are
        // thousands long.
        EXPECT_EQ(name, expected) << Json(base::utf8_lossy(given)).dump().substr(0, 80);
        EXPECT_LE(name.size(), 120U);
    }
}

TEST(DownloadSave, TheChosenFileGetsExactlyTheBytes) {
    AskDesk desk;
    const auto target = desk.home.root() / "saved.bin";
    desk.harness.dialogs().queue_answer({std::vector<std::string>{target.string()}, std::nullopt});
    // Any window may save what the assistant produced.
    auto reply = desk.call("ask", "save_assistant_download", {{"name", "re/port.bin"}, {"dataBase64", "AAEC"}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, Json(target.string()));
    EXPECT_EQ(base::read_file(target).value(), std::string("\x00\x01\x02", 3));
    auto shown = desk.harness.dialogs().shown();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].kind, "save");
    EXPECT_EQ(shown[0].suggested_name, "re_port.bin");
    EXPECT_FALSE(shown[0].title.has_value());
    // It belongs to the window that asked and opens in the home folder when the desktop
    // names no download folder.
    EXPECT_EQ(shown[0].owner, "ask");
    EXPECT_EQ(shown[0].folder, desk.home.root().string());

    // An existing file is replaced whole and keeps its permissions; no temporary is left.
    ::chmod(target.c_str(), 0600);
    desk.harness.dialogs().queue_answer({std::vector<std::string>{target.string()}, std::nullopt});
    const auto downloads = desk.home.root() / "Downloads";
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(desk.home.root() / ".config");
    // The stream is a temporary, so it closes at the end of this statement and the setting is on
    // disk before the next call looks up the folder.
    std::ofstream(desk.home.root() / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    ASSERT_TRUE(desk.call("main", "save_assistant_download", {{"name", "x"}, {"dataBase64", "aGk="}}).ok);
    EXPECT_EQ(base::read_file(target).value(), "hi");
    shown = desk.harness.dialogs().shown();
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_EQ(shown[1].owner, "main");
    EXPECT_EQ(shown[1].folder, downloads.string());
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(desk.home.root())) {
        if (entry.path().filename().string().find(".download-") != std::string::npos) ++entries;
    }
    EXPECT_EQ(entries, 0U);
}

TEST(DownloadSave, BadBodiesAreRefusedBeforeAnyDialog) {
    AskDesk desk;
    struct Case {
        const char* body;
        const char* starts_with;
    };
    // "AAE" is not a multiple of four characters, "AA=C" has padding in the middle, "A*EC" holds a
    // character outside the alphabet, and even one trailing newline is refused.
    const Case cases[] = {
        {"", "Download body is empty"},
        {"AAE", "Download body is not base64: "},
        {"AA=C", "Download body is not base64: "},
        {"A*EC", "Download body is not base64: "},
        {"AAEC\n", "Download body is not base64: "},
    };
    for (const auto& c : cases) {
        auto reply = desk.call("ask", "save_assistant_download", {{"name", "a.txt"}, {"dataBase64", c.body}});
        EXPECT_FALSE(reply.ok) << c.body;
        EXPECT_EQ(reply.value.get<std::string>().rfind(c.starts_with, 0), 0U) << reply.value;
    }
    // One desk serves the whole loop, so this single check covers the five cases.
    EXPECT_TRUE(desk.harness.dialogs().shown().empty());
}

TEST(DownloadSave, CancelAnswersNullAndAFailedWriteKeepsTheOldFile) {
    AskDesk desk;
    auto cancelled = desk.call("ask", "save_assistant_download", {{"name", "a.txt"}, {"dataBase64", "aGk="}});
    ASSERT_TRUE(cancelled.ok);
    EXPECT_EQ(cancelled.value, Json(nullptr));

    // A write that the system stops half-way (here: a file size limit) leaves the old file.
    const auto target = desk.home.root() / "keep.txt";
    std::ofstream(target) << "old";
    desk.harness.dialogs().queue_answer({std::vector<std::string>{target.string()}, std::nullopt});
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the command can report. The body decodes to 11 bytes, well
    // over the limit of 4.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = before;
    tight.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    auto reply = desk.call("ask", "save_assistant_download", {{"name", "keep.txt"}, {"dataBase64", "bmV3IGNvbnRlbnQ="}});
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value.get<std::string>().rfind("Failed to write file: ", 0), 0U) << reply.value;
    EXPECT_EQ(base::read_file(target).value(), "old");
}

TEST(DownloadSave, ALocationThatIsNoPathIsRefused) {
    AskDesk desk;
    desk.harness.dialogs().queue_answer({std::vector<std::string>{"sftp://host/file"}, std::nullopt});
    auto reply = desk.call("ask", "save_assistant_download", {{"name", "a"}, {"dataBase64", "aGk="}});
    EXPECT_EQ(reply.value, Json("Save location is not a file path: sftp://host/file"));
}

}  // namespace
