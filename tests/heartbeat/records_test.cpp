/*
 * Checks that heartbeat state survives being written as JSON text and read back, and that bad text
 * is refused with an exact message. The writing tests build a PersistedAppHeartbeat or load a
 * stored file, pass it through persisted_text and parse_persisted, and compare what comes out with
 * what went in. The reading rules stand in a table of ReadCase rows, each run as its own
 * HeartbeatReader test. The tests share no changing state; kSample is a constant text spliced into
 * several rows.
 */
#include "heartbeat/records.hpp"

#include <gtest/gtest.h>

#include "support/test_data.hpp"
#include <ostream>

namespace {

using heartbeat::parse_persisted;

// Pins the whole layout: the indent, the order of the keys, empty lists kept on one line, an
// absent user id written as null, and no newline after the last brace.
TEST(HeartbeatFile, EmptyStateIsWrittenExactly) {
    heartbeat::PersistedAppHeartbeat state;
    state.version = 1;
    state.next_sequence = 1;
    EXPECT_EQ(heartbeat::persisted_text(state),
              "{\n  \"daily\": {\n    \"buckets\": [],\n    \"batches\": []\n  },\n  \"version\": 1,\n"
              "  \"pendingSamples\": [],\n  \"lastUserId\": null,\n  \"nextSequence\": 1\n}");
}

TEST(HeartbeatFile, SamplesBucketsAndBatchesRoundTrip) {
    heartbeat::PersistedAppHeartbeat state;
    state.version = 1;
    state.next_sequence = 8;
    // A quote and a newline, both of which JSON has to escape; the check on lastUserId below looks
    // for the escaped spelling.
    state.last_user_id = "u\"1\n";
    // A whole number of seconds has to keep its ".0" in the text. This sample has no user id and
    // the next has a non-ASCII one, so both forms make the round trip.
    state.pending_samples.push_back({1700000000000, 300000, 300.0, heartbeat::SampleReason::Interval, 6, "s-1", std::nullopt});
    state.pending_samples.push_back({1700000001500, 1500, 1.5, heartbeat::SampleReason::SystemSleep, 7, "s-1", "ü"});
    state.daily.buckets.push_back({"2025-01-30", 90500, 5, std::nullopt});
    // In memory a batch is a date with a nested sample. As an array in the file it counts as 8
    // flat elements: the date and the sample's 7.
    state.daily.batches.push_back({"2025-01-29", {9, 10, 0.01, heartbeat::SampleReason::Quit, 1, "b-1", "u"}});
    const auto text = heartbeat::persisted_text(state);
    EXPECT_NE(text.find("\"durationSeconds\": 300.0,"), std::string::npos);
    EXPECT_NE(text.find("\"durationSeconds\": 1.5,"), std::string::npos);
    EXPECT_NE(text.find("\"lastUserId\": \"u\\\"1\\n\""), std::string::npos);
    EXPECT_NE(text.find("\"userId\": \"ü\""), std::string::npos) << "non-ASCII stands as UTF-8";
    EXPECT_FALSE(text.ends_with("\n"));
    auto read = parse_persisted(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->pending_samples, state.pending_samples);
    EXPECT_EQ(read->daily, state.daily);
    EXPECT_EQ(read->last_user_id, state.last_user_id);
    EXPECT_EQ(read->next_sequence, 8u);
    // The version is not compared by itself above; writing the read state again covers it along
    // with the other fields.
    EXPECT_EQ(heartbeat::persisted_text(*read), text);
}

// A state file as the program writes it reads and is written again byte for byte.
TEST(HeartbeatFile, StoredFileKeepsItsBytes) {
    const auto text = test_support::read_test_data("records/app-heartbeat.json");
    const auto read = parse_persisted(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(heartbeat::persisted_text(*read), text);
}

struct ReadCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only ASCII
    // letters, digits and underscores, as GoogleTest requires.
    std::string name;
    std::string text;
    std::string error;  // empty: the file reads
};

// ctest lists a case by its name, not its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class HeartbeatReader : public testing::TestWithParam<ReadCase> {};

TEST_P(HeartbeatReader, FollowsTheStrictRules) {
    const auto& c = GetParam();
    auto read = parse_persisted(c.text);
    if (c.error.empty()) {
        // The message is built only when the check fails, so error() is not asked of a successful
        // read.
        EXPECT_TRUE(read) << read.error();
    } else {
        // Has to end the test here: after a successful read there is no error for the next line to
        // compare.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

// Has no userId, which a sample object may leave out. Read as a batch, it lacks only
// statisticDate, and the BatchWithoutDate row relies on that.
const std::string kSample =
    R"({"capturedAtMs":1,"durationMs":2,"durationSeconds":0.002,"reason":"interval","sequence":3,"usageSessionId":"s"})";

// Structs may stand as objects or as arrays in field order. A sample array needs all 7 elements,
// even a null user id, while a bucket may stop after 3 of 4 and the top level after 4 of 5. A
// version of -1 is reported against u64, but 4294967296, one past the largest 32-bit value,
// against u32.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeartbeatReader,
    testing::Values(
        ReadCase{"EmptyObject", "{}", ""},
        ReadCase{"UnknownKeysSkipped", R"({"x":[1,{"y":2}],"pendingSamples":[)" + kSample + R"(]})", ""},
        ReadCase{"SampleWithoutUserId", R"({"pendingSamples":[)" + kSample + "]}", ""},
        ReadCase{
            "ReasonTaggedForm",
            R"({"pendingSamples":[{"capturedAtMs":1,"durationMs":2,"durationSeconds":1,"reason":{"quit":null},"sequence":3,"usageSessionId":"s","userId":null}]})",
            ""},
        ReadCase{"SampleAsArray", R"({"pendingSamples":[[1,2,0.002,"quit",3,"s",null]]})", ""},
        ReadCase{"TopAsArray", R"([{"buckets":[],"batches":[]},1,[],"u"])", ""},
        ReadCase{"BucketAsArray", R"({"daily":{"buckets":[["2025-01-01",1,2,null]]}})", ""},
        ReadCase{"BucketArrayWithoutUserId", R"({"daily":{"buckets":[["2025-01-01",1,2]]}})", ""},
        ReadCase{"TrailingWhiteSpace", "{}\n\t ", ""},
        ReadCase{
            "MissingDurationSeconds",
            R"({"pendingSamples":[{"capturedAtMs":1,"durationMs":2,"reason":"interval","sequence":3,"usageSessionId":"s"}]})",
            "missing field `durationSeconds`"},
        // The fields are looked for in their order, whatever the order of the keys.
        ReadCase{"MissingFieldBeforeABadOne", R"({"pendingSamples":[{"reason":"nap","capturedAtMs":1}]})",
                 "missing field `durationMs`"},
        ReadCase{"RepeatedKey", R"({"version":1,"version":1})", "duplicate field `version`"},
        ReadCase{"RepeatedUnknownKey", R"({"x":{"a":1,"a":2}})", "duplicate field `a`"},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF{}", "byte-order mark before the JSON value"},
        ReadCase{"FractionalWholeNumber", R"({"nextSequence":1.0})",
                 "invalid type: floating point `1.0`, expected u64"},
        ReadCase{"NegativeWholeNumber", R"({"nextSequence":-1})", "invalid value: integer `-1`, expected u64"},
        ReadCase{"VersionTooWide", R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"VersionNegative", R"({"version":-1})", "invalid value: integer `-1`, expected u64"},
        ReadCase{"UnknownReason", R"({"pendingSamples":[[1,2,0.002,"nap",3,"s",null]]})",
                 "unknown variant `nap`, expected one of `identity_change`, `interval`, `quit`, `system_sleep`"},
        ReadCase{"ReasonObjectWithValue", R"({"pendingSamples":[[1,2,0.002,{"quit":1},3,"s",null]]})",
                 "invalid type: map, expected enum AppHeartbeatSampleReason"},
        ReadCase{"SampleArrayTooShort", R"({"pendingSamples":[[1,2,0.002,"quit",3,"s"]]})",
                 "invalid length 6, expected struct AppHeartbeatSample with 7 elements"},
        // An array's length is looked at before its values.
        ReadCase{"ShortSampleArrayWithABadValue", R"({"pendingSamples":[[1,"x"]]})",
                 "invalid length 2, expected struct AppHeartbeatSample with 7 elements"},
        ReadCase{"BucketArrayTooShort", R"({"daily":{"buckets":[["2025-01-01",1]]}})",
                 "invalid length 2, expected struct Bucket with 4 elements"},
        ReadCase{"BatchArrayTooShort", R"({"daily":{"batches":[["2025-01-01",1,2,0.5,"quit",3,"s"]]}})",
                 "invalid length 7, expected struct Batch with 8 elements"},
        ReadCase{"TopArrayTooLong", R"([{},1,[],null,1,2])",
                 "invalid length 6, expected struct PersistedAppHeartbeat with 5 elements"},
        ReadCase{"DailyArrayTooLong", R"({"daily":[[],[],[]]})",
                 "invalid length 3, expected struct DailyHeartbeat with 2 elements"},
        ReadCase{"BatchWithoutDate", R"({"daily":{"batches":[)" + kSample + "]}}", "missing field `statisticDate`"},
        ReadCase{"UserIdNumber", R"({"lastUserId":5})", "invalid type: integer `5`, expected a string"},
        ReadCase{"SamplesNotAList", R"({"pendingSamples":{}})", "invalid type: map, expected a sequence"},
        ReadCase{"NotAnObject", R"("text")", "invalid type: string \"text\", expected struct PersistedAppHeartbeat"}),
    [](const testing::TestParamInfo<ReadCase>& case_info) { return case_info.param.name; });

TEST(HeartbeatReader, RefusesTextThatIsNotOneValue) {
    // Trailing text, a second value, no value and an unclosed object. Only the refusal is checked,
    // not the wording of its message.
    for (const char* text : {"{} x", "{} {}", "", "{"}) EXPECT_FALSE(parse_persisted(text)) << text;
}

}  // namespace
