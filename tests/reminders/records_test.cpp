/*
 * Checks the JSON readers and writers of reminder records, the state file built from them, and the
 * time and id helpers. Operations, results and snapshots are read from parsed Json values, while
 * the state file is read from text, which lets its errors end in a line and column. Records may
 * come as objects or as arrays in member order, and the tests fix the error text for each refusal.
 * Round trips tie readers to writers: what is written must read back equal. The last tests cover
 * instants with offsets, millisecond differences that saturate, and the accepted UUID forms.
 */
#include "reminders/records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "reminders/reminder_time.hpp"
#include "support/test_data.hpp"

namespace {

using base::Json;
using reminders::ReminderOperation;

// A JSON fragment rather than a complete case; the tables splice it into larger object texts.
const std::string kActor = R"({"kind":"user","actorRef":null})";
const std::string kSource = R"({"kind":"quick_create","sourceRef":null,"originPetId":null})";

struct OperationCase {
    std::string name;
    // Has to be well-formed JSON, because Json::parse runs before the reader under test. Only the
    // shape of the record may be wrong.
    std::string json;
    // Empty when the operation reads; otherwise the reader's whole error text.
    std::string error;
};

void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }

class OperationReader : public testing::TestWithParam<OperationCase> {};

// Every form an operation takes in a page's argument and every refusal the reader
// gives, once: the page sees these texts verbatim.
TEST_P(OperationReader, ReadsOrRefusesWithTheReaderText) {
    const auto& c = GetParam();
    // The reader gets a parsed value and no source text, so these errors carry no line or column,
    // unlike those of the state file further down.
    auto read = reminders::operation_from_json(Json::parse(c.json));
    if (c.error.empty()) {
        // Fatal, since the round trip below dereferences the result.
        ASSERT_TRUE(read) << read.error();
        // What is written reads back equal.
        auto again = reminders::operation_from_json(reminders::to_json(*read));
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, *read);
    } else {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

// In array form the first element is the tag and is not counted in the lengths reported.
// ["snooze","o","r",[...],3] has five elements, so the error says length 4 where the record needs
// 5. A delete takes three after the tag, so a fourth is too many. Only a create may end early,
// without acknowledgeOnCreate; an edit array needs all five although the object form may leave
// members out. Tags match with case, and a kind inside the actor does not stand in for the
// operation's own.
INSTANTIATE_TEST_SUITE_P(
    Cases, OperationReader,
    testing::Values(
        OperationCase{"CreateObject",
                      R"({"kind":"create","operationId":"o","reminderId":"r","actor":)" + kActor +
                          R"(,"content":"c","triggerAt":"t","source":)" + kSource + "}",
                      ""},
        OperationCase{"KindLast",
                      R"({"operationId":"o","reminderId":"r","actor":)" + kActor + R"(,"kind":"delete"})", ""},
        OperationCase{"SnoozeArray", R"(["snooze","o","r",["user",null],3,"t"])", ""},
        OperationCase{"CreateArrayEndsEarly", R"(["create","o","r",["ai","x"],"c","t",["other",null,null]])", ""},
        OperationCase{"EditWithNullContentOnly",
                      R"({"kind":"edit","operationId":"o","reminderId":"r","actor":)" + kActor + R"(,"content":null})",
                      ""},
        OperationCase{"TagInOtherCase", R"({"kind":"Create"})",
                      "unknown variant `Create`, expected one of `create`, `edit`, `acknowledge`, `snooze`, `delete`"},
        OperationCase{"NumericTag", R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
        OperationCase{"NoTag", R"({"operationId":"o","reminderId":"r","actor":{"kind":"user"}})",
                      "missing field `kind`"},
        OperationCase{"EmptyArray", "[]", "missing field `kind`"},
        OperationCase{"NotARecord", R"("create")",
                      "invalid type: string \"create\", expected internally tagged enum ReminderOperation"},
        OperationCase{"AcknowledgeWithTriggerAt",
                      R"({"kind":"acknowledge","operationId":"o","reminderId":"r","actor":)" + kActor +
                          R"(,"baseScheduleGeneration":1,"triggerAt":"t"})",
                      "unknown field `triggerAt`, expected one of `operationId`, `reminderId`, `actor`, "
                      "`baseScheduleGeneration`"},
        OperationCase{"SnoozeWithoutTriggerAt",
                      R"({"kind":"snooze","operationId":"o","reminderId":"r","actor":)" + kActor +
                          R"(,"baseScheduleGeneration":1})",
                      "missing field `triggerAt`"},
        OperationCase{"SnoozeArrayTooShort", R"(["snooze","o","r",["user",null],3])",
                      "invalid length 4, expected struct SnoozeReminderOperation with 5 elements"},
        OperationCase{"EditArrayNeedsEveryElement", R"(["edit","o","r",["user",null]])",
                      "invalid length 3, expected struct EditReminderOperation with 5 elements"},
        OperationCase{"DeleteArrayTooLong", R"(["delete","o","r",["user",null],1])",
                      "invalid length 4, expected fewer elements in array"},
        OperationCase{"NegativeGeneration",
                      R"({"kind":"acknowledge","operationId":"o","reminderId":"r","actor":)" + kActor +
                          R"(,"baseScheduleGeneration":-1})",
                      "invalid value: integer `-1`, expected u64"},
        OperationCase{"FractionalGeneration",
                      R"({"kind":"acknowledge","operationId":"o","reminderId":"r","actor":)" + kActor +
                          R"(,"baseScheduleGeneration":1.0})",
                      "invalid type: floating point `1.0`, expected u64"},
        OperationCase{"ActorTooShort", R"(["delete","o","r",["user"]])",
                      "invalid length 1, expected struct ReminderModificationActor with 2 elements"},
        OperationCase{"SourceAsText",
                      R"({"kind":"create","operationId":"o","reminderId":"r","actor":)" + kActor +
                          R"(,"content":"c","triggerAt":"t","source":"ask"})",
                      "invalid type: string \"ask\", expected struct ReminderSource"},
        OperationCase{"KindOnlyInsideActor", R"({"operationId":"o","reminderId":"r","actor":{"kind":"user"}})",
                      "missing field `kind`"}),
    [](const testing::TestParamInfo<OperationCase>& case_info) { return case_info.param.name; });

TEST(ReminderOperationWriter, LeavesOutOnlyTheThreeOmittableMembers) {
    // The null in fourth place after the tag is the content, given explicitly because the array
    // form cannot skip it.
    auto edit = reminders::operation_from_json(Json::parse(R"(["edit","o","r",["user",null],null,"t"])"));
    ASSERT_TRUE(edit) << edit.error();
    // The absent content vanishes from the object, while the equally absent actorRef is written as
    // null. An edit's missing members mean no change, so they are not spelled out.
    EXPECT_EQ(reminders::to_json(*edit).dump(),
              R"({"kind":"edit","operationId":"o","reminderId":"r","actor":{"kind":"user","actorRef":null},"triggerAt":"t"})");
    // The source is an object inside an array: each record chooses its form on its own. Its two
    // missing references read as absent.
    auto create = reminders::operation_from_json(
        Json::parse(R"(["create","o","r",["user",null],"c","t",{"kind":"ask"},false])"));
    ASSERT_TRUE(create) << create.error();
    // acknowledgeOnCreate is false, which is a value and not an absence, so it is written. The
    // source's missing references come back as explicit nulls.
    EXPECT_EQ(reminders::to_json(*create).dump(),
              R"({"kind":"create","operationId":"o","reminderId":"r","actor":{"kind":"user","actorRef":null},)"
              R"("content":"c","triggerAt":"t","source":{"kind":"ask","sourceRef":null,"originPetId":null},)"
              R"("acknowledgeOnCreate":false})");
}

TEST(ReminderSyncReaders, RefuseUnknownOutcomesAndShortSnapshots) {
    // Outcome names are lower case with underscores, and the reader does not fold case, so
    // "Applied" is unknown.
    auto outcome = reminders::operation_result_from_json(
        Json::parse(R"({"operationId":"o","reminderId":"r","outcome":"Applied","replayed":false})"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(),
              "unknown variant `Applied`, expected one of `applied`, `stale_generation`, `deleted`");
    // The fifth element may be null but not left out; the same array with four elements is refused
    // below.
    auto result = reminders::operation_result_from_json(Json::parse(R"(["o","r","deleted",true,null])"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->outcome, reminders::ReminderOperationOutcome::Deleted);
    // Both lists of a snapshot are required. An absent modificationRecords is an error, not an
    // empty list.
    auto snapshot = reminders::snapshot_from_json(Json::parse(R"({"reminders":[]})"));
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error(), "missing field `modificationRecords`");
    EXPECT_EQ(reminders::operation_result_from_json(Json::parse(R"(["o","r",1,true,null])")).error(),
              "invalid type: integer `1`, expected variant identifier");
    EXPECT_EQ(reminders::operation_result_from_json(Json::parse(R"(["o","r","applied",true])")).error(),
              "invalid length 4, expected struct ReminderOperationResult with 5 elements");
    EXPECT_EQ(reminders::snapshot_from_json(Json(nullptr)).error(),
              "invalid type: null, expected struct ReminderSnapshotResponse");
    // The outer array is the snapshot itself in array form and the inner one its reminders, so one
    // element of two is present.
    EXPECT_EQ(reminders::snapshot_from_json(Json::parse("[[]]")).error(),
              "invalid length 1, expected struct ReminderSnapshotResponse with 2 elements");
}

// ---- The state file ---------------------------------------------------------------

const std::string kReminder =
    R"({"id":"r1","content":"Stretch","triggerAt":"2026-01-02T09:00:00Z","scheduleGeneration":1,)"
    R"("source":{"kind":"ask"},"createdAt":"c","updatedAt":"u"})";

// Wraps one account's JSON in a file of schema version 2 under the account id "a".
std::string file_with_account(const std::string& account) {
    return R"({"schemaVersion":2,"accounts":{"a":)" + account + "}}";
}

// Leaves out tutorialHandoff, and by default autoDismissAtMs too, so cases built on it also show
// that both may be missing.
std::string account_with(const std::string& reminders, const std::string& delivery = R"({"visible":[]})") {
    return R"({"reminders":)" + reminders + R"(,"pendingOperations":[],"modificationRecords":[],"delivery":)" +
           delivery + "}";
}

struct FileCase {
    std::string name;
    std::string text;
    // Compared only as a prefix, since the reader adds the position after this text.
    std::string error;  // empty: reads
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class StateFileReader : public testing::TestWithParam<FileCase> {};

TEST_P(StateFileReader, ReadsOrRefusesTheWholeFile) {
    const auto& c = GetParam();
    auto read = reminders::parse_state_file_text(c.text);
    if (c.error.empty()) {
        EXPECT_TRUE(read) << read.error();
    } else {
        ASSERT_FALSE(read);
        // Cuts the actual error to the expected length, which leaves the trailing line and column
        // unchecked. The whole text is streamed so that a failure still shows it.
        // StateFilePositions compares complete errors.
        EXPECT_EQ(read.error().substr(0, c.error.size()), c.error) << read.error();
    }
}

// Repeated keys are treated by place: twice in a record is an error, even inside a queued
// operation, but a repeated reminder id is a map key and the later entry wins. An object may omit
// acknowledgedScheduleGeneration, while the array form may not, so seven of eight elements fail.
// Lists may not be null, not even the optional queued one. The version must fit 32 bits:
// 4294967296 is one more than the largest value.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateFileReader,
    testing::Values(
        FileCase{"NoAccounts", R"({"schemaVersion":2,"accounts":{}})", ""}, FileCase{"ArrayForm", "[2,{}]", ""},
        FileCase{"TrailingWhiteSpace", "{\"schemaVersion\":2,\"accounts\":{}}  \n", ""},
        FileCase{"ReminderWithoutAcknowledgement", file_with_account(account_with(R"({"r1":)" + kReminder + "}")), ""},
        FileCase{"QueuedGroupsOfOlderFiles",
                 file_with_account(
                     account_with("{}", R"({"visible":[],"queued":[[{"reminderId":"x","scheduleGeneration":1}]]})")),
                 ""},
        FileCase{"RepeatedReminderIdKeepsTheLater",
                 file_with_account(account_with(R"({"r1":)" + kReminder + R"(,"r1":)" + kReminder + "}")), ""},
        FileCase{"EmptyObject", "{}", "missing field `schemaVersion`"},
        FileCase{"ArrayTooShort", "[2]", "invalid length 1, expected struct ReminderStateFile with 2 elements"},
        FileCase{"UnknownKey", R"({"schemaVersion":2,"accounts":{},"x":1})",
                 "unknown field `x`, expected one of `schemaVersion`, `accounts`"},
        FileCase{"RepeatedKeyInRecord", R"({"schemaVersion":2,"schemaVersion":2,"accounts":{}})",
                 "duplicate field `schemaVersion`"},
        FileCase{"SchemaVersionTooLarge", R"({"schemaVersion":4294967296,"accounts":{}})",
                 "invalid value: integer `4294967296`, expected u32"},
        FileCase{"NullPendingList",
                 file_with_account(
                     R"({"reminders":{},"pendingOperations":null,"modificationRecords":[],"delivery":{"visible":[]}})"),
                 "invalid type: null, expected a sequence"},
        FileCase{"NullQueued", file_with_account(account_with("{}", R"({"visible":[],"queued":null})")),
                 "invalid type: null, expected a sequence"},
        FileCase{"ReminderArrayOfSeven",
                 file_with_account(account_with(R"({"r1":["r1","c","t",1,{"kind":"ask"},"c","u"]})")),
                 "invalid length 7, expected struct Reminder with 8 elements"},
        FileCase{"DeliveryArrayEmpty", file_with_account(account_with("{}", "[]")),
                 "invalid length 0, expected struct ReminderDeliveryState with 3 elements"},
        FileCase{"AutoDismissFraction",
                 file_with_account(account_with("{}", R"({"visible":[],"autoDismissAtMs":1.5})")),
                 "invalid type: floating point `1.5`, expected i64"},
        FileCase{"HandoffOpenedAsText",
                 file_with_account(R"({"reminders":{},"pendingOperations":[],"modificationRecords":[],)"
                                   R"("delivery":{"visible":[]},"tutorialHandoff":{"runId":"r","opened":"yes"}})"),
                 "invalid type: string \"yes\", expected a boolean"},
        FileCase{
            "ResultRevisionTooShort",
            file_with_account(R"({"reminders":{},"pendingOperations":[],"modificationRecords":[{"operationId":"o",)"
                              R"("reminderId":"r","action":"a","actor":["user",null],"result":["c","t",1],)"
                              R"("createdAt":"c"}],"delivery":{"visible":[]}})"),
            "invalid length 3, expected struct ReminderRevision with 4 elements"},
        FileCase{"RepeatedKeyInsideAnOperation",
                 file_with_account(R"({"reminders":{},"pendingOperations":[{"kind":"delete","kind":"edit"}],)"
                                   R"("modificationRecords":[],"delivery":{"visible":[]}})"),
                 "duplicate field `kind`"},
        FileCase{"MisspeltReminderKey", file_with_account(account_with(R"({"r1":{"id":"r1","note":1}})")),
                 "unknown field `note`, expected one of `id`, `content`, `triggerAt`, `scheduleGeneration`, "
                 "`acknowledgedScheduleGeneration`, `source`, `createdAt`, `updatedAt`"}),
    [](const testing::TestParamInfo<FileCase>& case_info) { return case_info.param.name; });

// Byte-order marks and trailing values are refused by the strict reader itself;
// the table above only checks that they do not read.
TEST(StateFileReader, RefusesByteOrderMarkAndTrailingText) {
    // The three bytes are the UTF-8 byte-order mark, placed before a file that would otherwise
    // read. The next two lines put a second value and then a stray letter after it; only white
    // space may follow the file.
    EXPECT_FALSE(reminders::parse_state_file_text("\xEF\xBB\xBF{\"schemaVersion\":2,\"accounts\":{}}"));
    EXPECT_FALSE(reminders::parse_state_file_text(R"({"schemaVersion":2,"accounts":{}} {})"));
    EXPECT_FALSE(reminders::parse_state_file_text(R"({"schemaVersion":2,"accounts":{}}x)"));
}

// An indented file with `generation` as the reminder's schedule generation and
// `extra` at the end of its account.
std::string indented_file(const std::string& generation = "1", const std::string& extra = "") {
    return "{\n"
           "  \"schemaVersion\": 2,\n"
           "  \"accounts\": {\n"
           "    \"a\": {\n"
           "      \"reminders\": {\n"
           "        \"r1\": {\n"
           "          \"id\": \"r1\", \"content\": \"Thé\", \"scheduleGeneration\": " + generation + ",\n"
           "          \"triggerAt\": \"t\", \"source\": {\"kind\": \"ask\"}, \"createdAt\": \"c\", \"updatedAt\": \"u\"\n"
           "        }\n"
           "      },\n"
           "      \"pendingOperations\": [],\n"
           "      \"modificationRecords\": [],\n"
           "      \"delivery\": {\"visible\": []}" + extra + "\n"
           "    }\n"
           "  }\n"
           "}";
}

struct PositionCase {
    std::string name;
    std::string text;
    // Includes the position, so changed wording and a moved position both fail the case.
    std::string error;  // the whole text
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class StateFilePositions : public testing::TestWithParam<PositionCase> {};

// Read errors of the file's text say where the fault is, so a user can find it; the
// text before the position is the reader's own.
TEST_P(StateFilePositions, ErrorsOfTheFileTextGiveLineAndColumn) {
    const auto& c = GetParam();
    auto read = reminders::parse_state_file_text(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateFilePositions,
    testing::Values(
        PositionCase{"MissingKeyAtTheClosingBrace", "{\n  \"schemaVersion\": 2\n}",
                     "missing field `accounts` at line 3, column 1"},
        PositionCase{"UnknownKeyAtTheKey", "{\n  \"schemaVersion\": 2,\n  \"accounts\": {},\n  \"x\": 1\n}",
                     "unknown field `x`, expected one of `schemaVersion`, `accounts` at line 4, column 3"},
        PositionCase{"RepeatedKeyAtTheRepeat", "{\"schemaVersion\": 2,\n \"schemaVersion\": 2, \"accounts\": {}}",
                     "duplicate field `schemaVersion` at line 2, column 2"},
        PositionCase{"ShortArrayAtItsEnd", "[2]",
                     "invalid length 1, expected struct ReminderStateFile with 2 elements at line 1, column 3"},
        // Columns count characters: the "é" before the fault is one column, not two bytes.
        PositionCase{"NestedValueCountsCharacters", indented_file("1.0"),
                     "invalid type: floating point `1.0`, expected u64 at line 7, column 63"},
        PositionCase{"NestedUnknownKey", indented_file("1", ",\n      \"note\": 1"),
                     "unknown field `note`, expected one of `reminders`, `pendingOperations`, "
                     "`modificationRecords`, `delivery`, `tutorialHandoff` at line 14, column 7"},
        PositionCase{"OperationTag",
                     "{\"schemaVersion\":2,\"accounts\":{\"a\":{\"reminders\":{},\"pendingOperations\":[\n"
                     "{\"kind\":\"rename\"}],\"modificationRecords\":[],\"delivery\":{\"visible\":[]}}}}",
                     "unknown variant `rename`, expected one of `create`, `edit`, `acknowledge`, `snooze`, "
                     "`delete` at line 2, column 9"},
        PositionCase{"ByteOrderMark", "\xEF\xBB\xBF{}", "byte-order mark before the JSON value at line 1, column 1"}),
    [](const testing::TestParamInfo<PositionCase>& case_info) { return case_info.param.name; });

TEST(StateFilePositions, SyntaxErrorsKeepTheParsersPosition) {
    auto read = reminders::parse_state_file_text("{\n  \"schemaVersion\": 2,\n  \"accounts\": {\n}");
    ASSERT_FALSE(read);
    // Looks only for the position, which leaves the parser's wording of syntax errors free.
    EXPECT_NE(read.error().find("line 4, column 2"), std::string::npos) << read.error();
    // The same refusal of a value that is not file text carries no position.
    EXPECT_EQ(reminders::state_file_from_json(Json::parse("[2]")).error(),
              "invalid length 1, expected struct ReminderStateFile with 2 elements");
}

TEST(StateFileWriter, WritesTheIndentedLayoutWithoutQueuedGroups) {
    reminders::ReminderStateFile file;
    // The subscript creates a default account. Its empty lists and absent members show what the
    // writer does with nothing set.
    file.accounts["a"];
    // A queued group with one member, set so that its absence from the written text means
    // something. Queued groups are read from older files but not written back.
    file.accounts["a"].delivery.queued.push_back({{"x", 1}});
    auto text = reminders::state_file_text(file);
    ASSERT_TRUE(text);
    // Absent autoDismissAtMs and tutorialHandoff are written as null, not omitted. The schema
    // version is the default of a new file record, since the test sets none, and there is no line
    // break after the last brace.
    EXPECT_EQ(*text,
              "{\n"
              "  \"schemaVersion\": 2,\n"
              "  \"accounts\": {\n"
              "    \"a\": {\n"
              "      \"reminders\": {},\n"
              "      \"pendingOperations\": [],\n"
              "      \"modificationRecords\": [],\n"
              "      \"delivery\": {\n"
              "        \"visible\": [],\n"
              "        \"autoDismissAtMs\": null\n"
              "      },\n"
              "      \"tutorialHandoff\": null\n"
              "    }\n"
              "  }\n"
              "}");
}

// A state file as the program writes it, with every operation and optional member,
// reads and is written again byte for byte.
TEST(StateFileWriter, StoredFileKeepsItsBytes) {
    // The stored file has to be in the writer's own layout, because the comparison is of bytes and
    // not of records. A change in member order, indentation or null handling fails here.
    const auto text = test_support::read_test_data("records/reminders-state.json");
    const auto read = reminders::parse_state_file_text(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(reminders::state_file_text(*read), text);
}

TEST(StateFileWriter, RoundTripsEveryRecord) {
    // Mixes forms the writer does not produce: the operation is an array, and the acknowledgement
    // and the record's result are left out. The text can therefore not be compared with the
    // output, only the records can. The deadline of -5 shows that negative values are accepted
    // there.
    const std::string text = file_with_account(
        R"({"reminders":{"r1":)" + kReminder +
        R"(},"pendingOperations":[["acknowledge","o","r1",["user",null],1]],)"
        R"("modificationRecords":[{"operationId":"o","reminderId":"r1","action":"create","actor":{"kind":"system","actorRef":"x"},"createdAt":"c"}],)"
        R"("delivery":{"visible":[{"reminderId":"r1","scheduleGeneration":1}],"autoDismissAtMs":-5},"tutorialHandoff":{"runId":"run","opened":true}})");
    auto read = reminders::parse_state_file_text(text);
    ASSERT_TRUE(read) << read.error();
    auto written = reminders::state_file_text(*read);
    ASSERT_TRUE(written);
    // Members missing from the input are written as explicit nulls, so the file gains text on its
    // first rewrite without changing meaning.
    EXPECT_NE(written->find("\"acknowledgedScheduleGeneration\": null"), std::string::npos);
    EXPECT_NE(written->find("\"result\": null"), std::string::npos);
    auto again = reminders::parse_state_file_text(*written);
    ASSERT_TRUE(again) << again.error();
    // Compares the parsed records, which makes the differences in spelling between the two texts
    // irrelevant.
    EXPECT_EQ(*again, *read);
}

// ---- Time texts and identifiers -------------------------------------------------------

TEST(ReminderTime, ReadsOffsetsAsInstantsAndWritesThemBack) {
    auto tokyo = reminders::parse_trigger_at("2026-01-02T10:00:00+09:00");
    // A space in place of "T" and a lower-case "z" are both accepted; writing gives the usual
    // forms back.
    auto utc = reminders::parse_trigger_at("2026-01-02 01:00:00z");
    ASSERT_TRUE(tokyo && utc);
    // Equality is about the instant: 10:00 at +09:00 is 01:00 UTC. The offset does not take part,
    // though it is kept, as the formatted texts below show.
    EXPECT_EQ(*tokyo, *utc);
    EXPECT_EQ(reminders::unix_minute(*tokyo), reminders::unix_minute(*utc)) << "a minute is a minute of UTC";
    EXPECT_EQ(*reminders::format_reminder_time(*tokyo), "2026-01-02T10:00:00+09:00");
    EXPECT_EQ(*reminders::format_reminder_time(*utc), "2026-01-02T01:00:00Z");
    auto half = reminders::parse_trigger_at("2026-01-02T01:00:00.500-00:30");
    ASSERT_TRUE(half);
    // Trailing zeros of the fraction are dropped, .500 becoming .5, and an offset of less than an
    // hour keeps its minus sign.
    EXPECT_EQ(*reminders::format_reminder_time(*half), "2026-01-02T01:00:00.5-00:30");
    // This time is 0.75 seconds before the epoch, yet the fraction must come back as .25, so
    // negative times may not be split by rounding toward zero.
    EXPECT_EQ(*reminders::format_reminder_time(*reminders::parse_trigger_at("1969-12-31T23:59:59.25Z")),
              "1969-12-31T23:59:59.25Z");
    // One second before the epoch belongs to minute -1. Plain integer division of -1 by 60 would
    // give 0 and merge it with the first minute after the epoch.
    EXPECT_EQ(reminders::unix_minute(*reminders::parse_trigger_at("1969-12-31T23:59:59Z")), -1);
    // In order: no offset, a day that does not exist, hour 24, an offset without its colon, a dot
    // without digits, text after the zone, and nothing at all. The caller gets the same error for
    // each of them.
    for (const char* bad : {"2026-01-02T09:00:00", "2026-02-30T09:00:00Z", "2026-01-02T24:00:00Z",
                            "2026-01-02T09:00:00+0900", "2026-01-02T09:00:00.Z", "2026-01-02T09:00:00Zx", ""}) {
        auto read = reminders::parse_trigger_at(bad);
        ASSERT_FALSE(read) << bad;
        EXPECT_EQ(read.error(), "invalid triggerAt");
    }
    // One second past 9999-12-31T23:59:59Z, built directly from its seconds. Formatting reports
    // failure instead of writing a year of five digits.
    reminders::ReminderInstant far{253402300800, 0, 0};  // year 10000
    EXPECT_FALSE(reminders::format_reminder_time(far));
}

TEST(ReminderTime, MillisecondsBetweenInstantsHoldForAnyTwoInstants) {
    using reminders::ReminderInstant;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Dereferences without a check, so it is only for texts known to be valid.
    const auto at = [](const char* text) { return *reminders::parse_trigger_at(text); };
    const auto now = at("2026-01-02T09:00:00Z");
    // The latest instant a time text can name: the last moment of 9999 at the westmost offset.
    const auto latest = at("9999-12-31T23:59:59.999999999-23:59");
    struct Case {
        const char* name;
        ReminderInstant earlier;
        ReminderInstant later;
        // Later minus earlier, so it is negative when the two are given in reverse.
        std::int64_t millis;
    };
    // Fractions of a millisecond are cut toward zero: 0.9 ms backwards gives 0 and not -1, and
    // .999999999 s adds 999. Differences between any two time texts fit in 64 bits. The last two
    // rows use the extreme seconds, whose difference does not fit even before multiplying by 1000,
    // so the result stops at the largest or smallest value.
    const Case cases[] = {
        {"a second and a half", now, at("2026-01-02T09:00:01.5Z"), 1500},
        {"backwards", at("2026-01-02T09:00:01.5Z"), now, -1500},
        {"below a millisecond, toward zero", at("2026-01-02T09:00:00.0009Z"), now, 0},
        {"the end of 9999", now, at("9999-12-31T23:59:59Z"),
         (at("9999-12-31T23:59:59Z").unix_seconds - now.unix_seconds) * 1000},
        {"the latest time text", now, latest, (latest.unix_seconds - now.unix_seconds) * 1000 + 999},
        {"the end of 9999, backwards", at("9999-12-31T23:59:59Z"), now,
         (now.unix_seconds - at("9999-12-31T23:59:59Z").unix_seconds) * 1000},
        {"beyond the range", ReminderInstant{kMin, 0, 0}, ReminderInstant{kMax, 999'999'999, 0}, kMax},
        {"beyond the range, backwards", ReminderInstant{kMax, 999'999'999, 0}, ReminderInstant{kMin, 0, 0}, kMin},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reminders::millis_between(c.earlier, c.later), c.millis) << c.name;
    }
}

TEST(ReminderIds, AcceptTheFourUuidFormsAndDeriveStableNameIds) {
    // The forms are 32 bare digits, hyphenated, hyphenated in braces, and with the urn:uuid:
    // prefix. Upper-case digits are accepted as well.
    for (const char* good : {"6fa459eaee8a3ca4894edb77e160355e", "6FA459EA-EE8A-3CA4-894E-DB77E160355E",
                             "{6fa459ea-ee8a-3ca4-894e-db77e160355e}", "urn:uuid:6fa459ea-ee8a-3ca4-894e-db77e160355e"}) {
        EXPECT_TRUE(reminders::is_uuid(good)) << good;
    }
    // One digit short, an underscore where a hyphen belongs, empty, and a brace that is not
    // closed.
    for (const char* bad : {"6fa459ea-ee8a-3ca4-894e-db77e160355", "6fa459ea-ee8a-3ca4-894e_db77e160355e", "",
                            "{6fa459ea-ee8a-3ca4-894e-db77e160355e"}) {
        EXPECT_FALSE(reminders::is_uuid(bad)) << bad;
    }
    // The id is a function of the name alone: the same text gives the same id on each call, and
    // another prefix before the same "op" gives another id. Callers can thus derive an id again
    // instead of storing it.
    const auto id = reminders::reminder_name_uuid("reminder-recreate:op");
    EXPECT_EQ(id, reminders::reminder_name_uuid("reminder-recreate:op"));
    EXPECT_NE(id, reminders::reminder_name_uuid("reminder-recreate-operation:op"));
    // Fatal, because the checks below index into the text; even the shortest accepted form has 32
    // characters.
    ASSERT_TRUE(reminders::is_uuid(id));
    // Index 14 is the first digit of the third group, after 8 + 1 + 4 + 1 characters, and holds
    // the version. Version 5 is the name-based kind that uses SHA-1.
    EXPECT_EQ(id[14], '5');
    // Index 19 opens the fourth group and carries the variant. The standard layout sets its top
    // two bits to 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
}

}  // namespace
