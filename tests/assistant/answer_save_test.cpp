// An answer saved in pieces: nothing reaches the place the user chose before the whole
// answer is committed, a save given up or broken off leaves the old file and no staged
// one, and a save belongs to the window that opened it.
#include "assistant/answer_save.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>

#include "assistant/ask_desk.hpp"
#include "base/files.hpp"

namespace {

using ask_testing::AskDesk;
using base::Json;
namespace fs = std::filesystem;

// Looks at the folder itself and not below it. The tests pass the folder of the chosen file,
// because the staged file is kept beside it.
std::size_t staged_files(const fs::path& folder) {
    std::size_t found = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".download-") != std::string::npos) ++found;
    }
    return found;
}

// The AskDesk base is built first, so the home exists and the program is running by the time
// `target` is worked out.
struct SaveDesk : AskDesk {
    fs::path target = home.root() / "answer.txt";

    // The temporary stream closes at the end of the statement, so the old text is on disk before a
    // test goes on.
    SaveDesk() { std::ofstream(target) << "old"; }

    // Opens a save from `window` with the dialog answering `target`.
    Json begin(const std::string& window = "ask") {
        // The answer has to be queued before the call that opens the dialog; a dialog with nothing
        // queued counts as cancelled. One answer serves one save.
        harness.dialogs().queue_answer({std::vector<std::string>{target.string()}, std::nullopt});
        auto reply = call(window, "begin_assistant_answer_save", {{"name", "answer.txt"}});
        EXPECT_TRUE(reply.ok) << reply.value;
        return reply.value;
    }
};

TEST(AnswerSave, ThePiecesLandWholeInTheChosenFileOnlyOnceCommitted) {
    SaveDesk desk;
    const Json save = desk.begin();
    ASSERT_TRUE(save.is_number_unsigned()) << save;
    EXPECT_EQ(desk.harness.dialogs().shown().at(0).suggested_name, "answer.txt");
    EXPECT_EQ(desk.harness.dialogs().shown().at(0).owner, "ask");
    // The middle piece is two three-byte UTF-8 characters and a space, the last one is 100000
    // bytes long. Neither may be changed or cut.
    const std::string pieces[] = {"first ", "\xE7\xAD\x94\xE3\x81\x88 ", std::string(100000, 'w')};
    for (const auto& piece : pieces) {
        auto reply = desk.call("ask", "append_assistant_answer_save", {{"save", save}, {"text", piece}});
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(base::read_file(desk.target).value(), "old");
    }
    // Another window's page cannot reach the save.
    for (const char* command : {"append_assistant_answer_save", "commit_assistant_answer_save"}) {
        // The number is right and the save is open, so the calling window is the one reason to
        // refuse. The "x" must not turn up in the committed file.
        auto reply = desk.call("main", command, {{"save", save}, {"text", "x"}});
        EXPECT_FALSE(reply.ok) << command;
    }
    auto committed = desk.call("ask", "commit_assistant_answer_save", {{"save", save}});
    ASSERT_TRUE(committed.ok) << committed.value;
    EXPECT_EQ(committed.value, Json(desk.target.string()));
    EXPECT_EQ(base::read_file(desk.target).value(), pieces[0] + pieces[1] + pieces[2]);
    EXPECT_EQ(staged_files(desk.home.root()), 0U);
    // The save is over.
    auto again = desk.call("ask", "append_assistant_answer_save", {{"save", save}, {"text", "late"}});
    EXPECT_EQ(again.value, Json("No answer is being saved as " + save.dump()));
    EXPECT_EQ(base::read_file(desk.target).value(), pieces[0] + pieces[1] + pieces[2]);
}

TEST(AnswerSave, ACancelledDialogAnswersNullAndAnAbandonedSaveLeavesTheOldFile) {
    SaveDesk desk;
    auto cancelled = desk.call("ask", "begin_assistant_answer_save", {{"name", "answer.txt"}});
    ASSERT_TRUE(cancelled.ok);
    EXPECT_EQ(cancelled.value, Json(nullptr));

    const Json save = desk.begin();
    ASSERT_TRUE(desk.call("ask", "append_assistant_answer_save", {{"save", save}, {"text", "new"}}).ok);
    EXPECT_EQ(staged_files(desk.home.root()), 1U);
    ASSERT_TRUE(desk.call("ask", "abandon_assistant_answer_save", {{"save", save}}).ok);
    EXPECT_EQ(base::read_file(desk.target).value(), "old");
    EXPECT_EQ(staged_files(desk.home.root()), 0U);
    // A commit after giving up has to fail, or it could still replace the old file.
    EXPECT_FALSE(desk.call("ask", "commit_assistant_answer_save", {{"save", save}}).ok);
    EXPECT_EQ(base::read_file(desk.target).value(), "old");
}

TEST(AnswerSave, AWriteTheSystemStopsEndsTheSaveAndKeepsTheOldFile) {
    SaveDesk desk;
    const Json save = desk.begin();
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Past the size limit the system sends SIGXFSZ, which would end the test process. Ignored, it
    // lets the write fail with an error.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = before;
    // Lowers the soft limit alone, so the process may raise it again. The limit holds for the
    // whole process, so just this one call runs under it: its text has 16 bytes where 4 are
    // allowed.
    tight.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    auto reply = desk.call("ask", "append_assistant_answer_save", {{"save", save}, {"text", "longer than four"}});
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Put back after the limit, so that no write meets the tight limit with the default signal
    // action.
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value.get<std::string>().rfind("Failed to write file: ", 0), 0U) << reply.value;
    // The failed piece has already ended the save, so a part of an answer cannot be committed.
    EXPECT_FALSE(desk.call("ask", "commit_assistant_answer_save", {{"save", save}}).ok);
    EXPECT_EQ(base::read_file(desk.target).value(), "old");
    EXPECT_EQ(staged_files(desk.home.root()), 0U);
}

}  // namespace
