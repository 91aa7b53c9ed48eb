// The reminder state file through the program: start-up load, the account check,
// operation commits and their write discipline.
#include <gtest/gtest.h>

#include <ostream>

#include "reminders/store.hpp"
#include "support/log_capture.hpp"
#include "reminders/reminder_program.hpp"

namespace {

using reminder_testing::create_operation;
using reminder_testing::kAccount;
using reminder_testing::member_operation;
using reminder_testing::ReminderProgram;
using reminder_testing::uuid;

// One row of the parameterised suite below: a case name, the exact text put in the state file, and
// the words expected right after the fixed error prefix.
struct UnreadableCase {
    std::string name;
    std::string text;
    std::string reason;  // how the load error begins
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is reported by its name
// instead of by a dump of the struct's bytes.
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableStateFile : public testing::TestWithParam<UnreadableCase> {};

// An unreadable file is never replaced: the store stays unavailable for the run and
// every account-bound command says why.
TEST_P(UnreadableStateFile, IsKeptAndMakesTheStoreUnavailable) {
    const auto& c = GetParam();
    // Capture starts before the program does, because the refusal is logged while the file is
    // being loaded.
    testing_support::LogCapture log;
    ReminderProgram program;
    // The text has to be on disk before start(), since the state file is read once at start-up.
    program.write_state(c.text);
    program.start();
    const auto refused = program.error("main", "activate_reminder_account", {{"accountId", kAccount}, {"accountEpoch", 1}});
    // rfind with position 0 is a starts-with test: it tries no later position, so the parser may
    // add details after the reason without failing the case.
    EXPECT_EQ(refused.rfind("reminder state unavailable: " + c.reason, 0), 0u) << refused;
    // This command carries no account arguments and must still give the identical text, so the
    // load error is answered before anything account-related is looked at.
    EXPECT_EQ(program.error("main", "get_reminder_timing_state"), refused);
    EXPECT_EQ(program.file_text(), c.text) << "the file stays byte for byte";
    bool logged = false;
    // The whole log is searched because other lines may stand before or after the refusal.
    for (const auto& line : log.lines()) {
        logged = logged || line.rfind("[reminders] refusing to overwrite unreadable state: " + c.reason, 0) == 0;
    }
    EXPECT_TRUE(logged);
}

// OldSchema is well-formed JSON with the wrong version, UnknownMember has one member too many, and
// TrailingText closes the object and then adds a bracket. The byte order mark case needs an
// ordinary literal, as a raw string would keep \xEF as four characters. The lambda turns each name
// into a test name suffix, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableStateFile,
    testing::Values(UnreadableCase{"OldSchema", R"({"schemaVersion":1,"accounts":{}})",
                                   "unsupported reminder state schema version 1"},
                    UnreadableCase{"ByteOrderMark", "\xEF\xBB\xBF{\"schemaVersion\":2,\"accounts\":{}}", ""},
                    UnreadableCase{"UnknownMember", R"({"schemaVersion":2,"accounts":{},"extra":true})",
                                   "unknown field `extra`"},
                    UnreadableCase{"TrailingText", R"({"schemaVersion":2,"accounts":{}}])", ""},
                    UnreadableCase{"NotJson", "{", ""}),
    [](const testing::TestParamInfo<UnreadableCase>& case_info) { return case_info.param.name; });

TEST(ReminderStateLoad, AFileThatCannotBeInspectedIsNotTakenForMissing) {
    ReminderProgram program;
    // The data folder's place is taken by a file: looking for the state file fails
    // with "not a directory", which is not "no such file".
    std::filesystem::create_directories(program.home.data_dir().parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program starts.
    std::ofstream(program.home.data_dir()) << "x";
    program.start();
    auto refused = program.error("main", "activate_reminder_account", {{"accountId", kAccount}, {"accountEpoch", 1}});
    EXPECT_EQ(refused.rfind("reminder state unavailable: ", 0), 0u) << refused;
}

// Two accounts carry opposite damage: "shown" has a visible reminder but no deadline, and "empty"
// has a deadline but nothing visible. The load has to mend both in memory while leaving the file
// alone.
TEST(ReminderStateLoad, RepairsDeadlinesAndDropsQueuedGroups) {
    ReminderProgram program;
    // createdAt and updatedAt hold plain letters here, so the load must take them as text and not
    // insist on times.
    const std::string reminder = R"({"id":"r","content":"c","triggerAt":"2026-01-02T08:00:00Z","scheduleGeneration":1,)"
                                 R"("acknowledgedScheduleGeneration":null,"source":{"kind":"ask"},"createdAt":"c","updatedAt":"u"})";
    // The reminder text is spliced into the raw JSON. The "empty" account has no queued member at
    // all, and neither account has tutorialHandoff, so both must be optional on load.
    program.write_state(R"({"schemaVersion":2,"accounts":{)"
                        R"("shown":{"reminders":{"r":)" + reminder + R"(},"pendingOperations":[],"modificationRecords":[],)"
                        R"("delivery":{"visible":[{"reminderId":"r","scheduleGeneration":1}],"autoDismissAtMs":null,)"
                        R"("queued":[[{"reminderId":"r","scheduleGeneration":1}]]}},)"
                        R"("empty":{"reminders":{},"pendingOperations":[],"modificationRecords":[],)"
                        R"("delivery":{"visible":[],"autoDismissAtMs":5}}}})");
    program.start("2026-01-02T09:00:00Z");
    auto shown = program.ok("main", "activate_reminder_account", {{"accountId", "shown"}, {"accountEpoch", 1}});
    const auto load_ms = reminders::unix_millis(*reminders::parse_trigger_at("2026-01-02T09:00:00Z"));
    // The missing deadline is counted from the load and not from the trigger at 08:00: 09:00:00
    // plus 600000 ms gives 09:10:00. Counted from the trigger, the group would have expired before
    // anyone saw it.
    EXPECT_EQ(shown["delivery"]["autoDismissAtMs"], load_ms + 600000);
    auto empty = program.ok("main", "activate_reminder_account", {{"accountId", "empty"}, {"accountEpoch", 2}});
    // With nothing visible there is nothing to dismiss, so the stored deadline of 5 is cleared.
    EXPECT_TRUE(empty["delivery"]["autoDismissAtMs"].is_null());
    EXPECT_FALSE(program.file_text().empty()) << "the repairs are not written by the load";
    // The old member is still in the file: neither the load nor the two activations wrote
    // anything.
    EXPECT_NE(program.file_text().find("\"queued\""), std::string::npos);
}

TEST(ReminderAccount, ActivationTrimsAndTheAccountCheckRefusesStaleCallers) {
    ReminderProgram program;
    program.start();
    EXPECT_EQ(program.error("pet", "activate_reminder_account", {{"accountId", kAccount}, {"accountEpoch", 1}}),
              "reminder account can only be activated by main");
    // The id is trimmed of spaces and the tab before it is stored, which is why the plain kAccount
    // matches in the reads that follow.
    const auto state = program.ok("main", "activate_reminder_account", {{"accountId", "  " + kAccount + "\t"}, {"accountEpoch", 7}});
    // Comparing the dumped text also fixes the order of the members and shows that absent values
    // are written as null instead of being left out.
    EXPECT_EQ(state.dump(),
              R"({"reminders":{},"pendingOperations":[],"modificationRecords":[],"delivery":{"visible":[],"autoDismissAtMs":null},"tutorialHandoff":null})");
    EXPECT_TRUE(program.ok("pet", "get_reminder_account_state", {{"accountId", kAccount}, {"accountEpoch", 7}}).is_object())
        << "any window may read";
    // Only activation trims. Here the epoch is right, but the leading space makes the id differ,
    // and the caller counts as stale.
    EXPECT_EQ(program.error("main", "get_reminder_account_state", {{"accountId", " " + kAccount}, {"accountEpoch", 7}}),
              "stale reminder account epoch");
    // Now the id is right and the epoch is one ahead of the active 7; both have to match.
    EXPECT_EQ(program.error("main", "get_reminder_account_state", {{"accountId", kAccount}, {"accountEpoch", 8}}),
              "stale reminder account epoch");
    EXPECT_FALSE(std::filesystem::exists(program.state_path())) << "reading writes nothing";
    // An id of blanks trims to nothing, which signs the account out and answers null.
    EXPECT_TRUE(program.ok("main", "activate_reminder_account", {{"accountId", "   "}, {"accountEpoch", 8}}).is_null());
    // The pair that was valid a moment ago now gets a different message, since there is no active
    // account left to compare it with.
    EXPECT_EQ(program.error("main", "get_reminder_account_state", {{"accountId", kAccount}, {"accountEpoch", 7}}),
              "no active reminder account");
    // Leaving accountId out has the same effect as sending blanks.
    EXPECT_TRUE(program.ok("main", "activate_reminder_account", {{"accountEpoch", 9}}).is_null());
}

TEST(ReminderArguments, EpochsAreWholeUnsignedNumbers) {
    ReminderProgram program;
    program.start();
    // 1.0 is refused although its value is whole, because it is a floating-point JSON number; a
    // check on the value alone would let it through.
    for (const base::Json& epoch : {base::Json(-1), base::Json(1.5), base::Json(1.0), base::Json("1"), base::Json(nullptr)}) {
        auto refused = program.error("main", "activate_reminder_account", {{"accountId", kAccount}, {"accountEpoch", epoch}});
        EXPECT_EQ(refused.rfind("invalid args `accountEpoch` for command `activate_reminder_account`", 0), 0u) << refused;
    }
    // The top of the 64-bit range must be accepted. A detour through a signed integer or a double
    // could not hold this value exactly.
    program.ok("main", "activate_reminder_account", {{"accountId", kAccount}, {"accountEpoch", UINT64_MAX}});
}

TEST(ReminderCommit, AppliesQueuesAndWritesEveryAccount) {
    ReminderProgram program;
    program.start();
    program.activate();
    // The offset form means 09:00:00Z, the same instant as the creation time expected below.
    const auto created = program.commit(create_operation(1, 10, "2026-01-02T10:00:00+01:00"));
    const auto& reminder = created["reminders"][uuid(10)];
    EXPECT_EQ(reminder["scheduleGeneration"], 1);
    EXPECT_TRUE(reminder["acknowledgedScheduleGeneration"].is_null());
    EXPECT_EQ(reminder["createdAt"], "2026-01-02T09:00:00Z");
    EXPECT_EQ(created["pendingOperations"].size(), 1u);
    EXPECT_EQ(created["modificationRecords"][0]["action"], "create");
    const auto text = program.file_text();
    // The prefix pins the layout: two-space indentation, with the schema version as the first
    // member.
    EXPECT_EQ(text.rfind("{\n  \"schemaVersion\": 2,\n  \"accounts\": {", 0), 0u);
    EXPECT_FALSE(text.ends_with("\n"));
    // The answer to the commit and the account's entry on disk are the same document, so the page
    // never holds more than was saved.
    EXPECT_EQ(program.file()["accounts"][kAccount], created);

    // Another account keeps what the first one wrote.
    program.epoch = 2;
    program.activate("acct-2");
    program.ok("main", "commit_reminder_operation",
               {{"accountId", "acct-2"}, {"accountEpoch", 2}, {"operation", create_operation(2, 11, "2026-01-02T11:00:00Z")}});
    EXPECT_EQ(program.file()["accounts"].size(), 2u);
    // After the switch to acct-2 the first account's epoch 1 is stale, so a late commit from the
    // old page cannot reach either account.
    EXPECT_EQ(program.error("main", "commit_reminder_operation",
                            {{"accountId", kAccount}, {"accountEpoch", 1}, {"operation", create_operation(3, 12, "2026-01-02T11:00:00Z")}}),
              "stale reminder account epoch");
}

TEST(ReminderCommit, ReplaysAPendingOperationAndRefusesAReusedId) {
    ReminderProgram program;
    program.start();
    program.activate();
    const auto first = program.commit(create_operation(1, 10, "2026-01-02T10:00:00Z"));
    const auto before = program.file_text();
    // Same id and same parameters count as a repeat: the answer is the current state, nothing is
    // queued twice, and the unchanged text below shows no new content reached the file.
    EXPECT_EQ(program.commit(create_operation(1, 10, "2026-01-02T10:00:00Z")), first);
    EXPECT_EQ(program.file_text(), before);
    // Only the trigger time differs, 10:30 instead of 10:00, and that is enough to make the reuse
    // of operation 1 an error.
    EXPECT_EQ(program.error("main", "commit_reminder_operation",
                            {{"accountId", kAccount}, {"accountEpoch", 1},
                             {"operation", create_operation(1, 10, "2026-01-02T10:30:00Z")}}),
              "operationId already used with different parameters");
    EXPECT_EQ(program.error("pet", "commit_reminder_operation",
                            {{"accountId", kAccount}, {"accountEpoch", 1},
                             {"operation", create_operation(2, 11, "2026-01-02T10:30:00Z")}}),
              "reminder operations require main or reminder window");
    // The body's checks come after the argument reader's.
    EXPECT_EQ(program.error("main", "commit_reminder_operation",
                            {{"accountId", kAccount}, {"accountEpoch", 1},
                             {"operation", create_operation(2, 11, "2026-01-02T10:30:00Z", "   ")}}),
              "reminder content is required");
    auto bad_tag = create_operation(2, 11, "2026-01-02T10:30:00Z");
    // The trailing space must make the tag unknown: tags are matched exactly, without trimming.
    bad_tag["kind"] = "create ";
    EXPECT_EQ(program.error("main", "commit_reminder_operation",
                            {{"accountId", kAccount}, {"accountEpoch", 1}, {"operation", bad_tag}}),
              "invalid args `operation` for command `commit_reminder_operation`: unknown variant `create `, expected "
              "one of `create`, `edit`, `acknowledge`, `snooze`, `delete`");
    // Covers the replay and the four refusals above in one comparison.
    EXPECT_EQ(program.file_text(), before);
}

TEST(ReminderCommit, AFailedWriteLeavesFileAndStoreAsTheyWere) {
    ReminderProgram program;
    program.start();
    program.activate();
    const auto first = program.commit(create_operation(1, 10, "2026-01-02T10:00:00Z"));
    const auto before = program.file_text();
    // The atomic writer's temporary name is taken by a folder: the write fails.
    std::filesystem::create_directory(program.state_path().string() + ".tmp");
    const auto refused = program.error("main", "commit_reminder_operation",
                                       {{"accountId", kAccount}, {"accountEpoch", 1},
                                        {"operation", create_operation(2, 11, "2026-01-02T11:00:00Z")}});
    EXPECT_FALSE(refused.empty());
    EXPECT_EQ(program.file_text(), before);
    // The store in memory must go back too. If it kept operation 2, readers would see a reminder
    // that is lost at the next start.
    EXPECT_EQ(program.ok("main", "get_reminder_account_state", {{"accountId", kAccount}, {"accountEpoch", 1}}), first);
    std::filesystem::remove(program.state_path().string() + ".tmp");
    // The same operation id is sent again and is taken as new, because the failed attempt left no
    // record of it. The queue then holds operations 1 and 2.
    const auto retried = program.commit(create_operation(2, 11, "2026-01-02T11:00:00Z"));
    EXPECT_EQ(retried["pendingOperations"].size(), 2u);
}

}  // namespace
