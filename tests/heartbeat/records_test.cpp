#include "heartbeat/records.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using heartbeat::parse_persisted;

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
    state.last_user_id = "u\"1\n";
    state.pending_samples.push_back({1700000000000, 300000, 300.0, heartbeat::SampleReason::Interval, 6, "s-1", std::nullopt});
    state.pending_samples.push_back({1700000001500, 1500, 1.5, heartbeat::SampleReason::SystemSleep, 7, "s-1", "ü"});
    state.daily.buckets.push_back({"2025-01-30", 90500, 5, std::nullopt});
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
    EXPECT_EQ(heartbeat::persisted_text(*read), text);
}

struct ReadCase {
    std::string name;
    std::string text;
    bool readable;
};

// ctest lists a case by its name, not its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class HeartbeatReader : public testing::TestWithParam<ReadCase> {};

TEST_P(HeartbeatReader, FollowsTheStrictRules) {
    const auto& c = GetParam();
    auto read = parse_persisted(c.text);
    EXPECT_EQ(read.has_value(), c.readable) << (read ? "" : read.error());
}

const std::string kSample =
    R"({"capturedAtMs":1,"durationMs":2,"durationSeconds":0.002,"reason":"interval","sequence":3,"usageSessionId":"s"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, HeartbeatReader,
    testing::Values(
        ReadCase{"EmptyObject", "{}", true},
        ReadCase{"UnknownKeysSkipped", R"({"x":[1,{"y":2}],"pendingSamples":[)" + kSample + R"(]})", true},
        ReadCase{"SampleWithoutUserId", R"({"pendingSamples":[)" + kSample + "]}", true},
        ReadCase{"ReasonTaggedForm",
                 R"({"pendingSamples":[{"capturedAtMs":1,"durationMs":2,"durationSeconds":1,"reason":{"quit":null},"sequence":3,"usageSessionId":"s","userId":null}]})",
                 true},
        ReadCase{"SampleAsArray", R"({"pendingSamples":[[1,2,0.002,"quit",3,"s",null]]})", true},
        ReadCase{"TopAsArray", R"([{"buckets":[],"batches":[]},1,[],"u"])", true},
        ReadCase{"BucketAsArray", R"({"daily":{"buckets":[["2025-01-01",1,2,null]]}})", true},
        ReadCase{"TrailingWhiteSpace", "{}\n\t ", true},
        ReadCase{"MissingDurationSeconds",
                 R"({"pendingSamples":[{"capturedAtMs":1,"durationMs":2,"reason":"interval","sequence":3,"usageSessionId":"s"}]})",
                 false},
        ReadCase{"TrailingText", "{} x", false},
        ReadCase{"RepeatedKey", R"({"version":1,"version":1})", false},
        ReadCase{"FractionalWholeNumber", R"({"nextSequence":1.0})", false},
        ReadCase{"NegativeWholeNumber", R"({"nextSequence":-1})", false},
        ReadCase{"VersionTooWide", R"({"version":4294967296})", false},
        ReadCase{"UnknownReason", R"({"pendingSamples":[[1,2,0.002,"nap",3,"s",null]]})", false},
        ReadCase{"ReasonObjectWithValue", R"({"pendingSamples":[[1,2,0.002,{"quit":1},3,"s",null]]})", false},
        ReadCase{"SampleArrayTooShort", R"({"pendingSamples":[[1,2,0.002,"quit",3,"s"]]})", false},
        ReadCase{"TopArrayTooLong", R"([{},1,[],null,1,2])", false},
        ReadCase{"BatchWithoutDate", R"({"daily":{"batches":[)" + kSample + "]}}", false},
        ReadCase{"UserIdNumber", R"({"lastUserId":5})", false},
        ReadCase{"NotAnObject", R"("text")", false}),
    [](const testing::TestParamInfo<ReadCase>& case_info) { return case_info.param.name; });

}  // namespace
