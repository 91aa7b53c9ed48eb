/*
 * Usage samples, cut by day into parts, are folded into buckets per day and user, and buckets of
 * finished days become batches; these tests pin down that path and the two readers in front of it.
 * The fixture keeps the pending samples and the daily state between calls, so a later build()
 * works on what the earlier ones left. Parts name their sample by session and sequence and must
 * account for its whole duration.
 */
#include "heartbeat/heartbeat_daily.hpp"

#include <gtest/gtest.h>

namespace {

using heartbeat::AppHeartbeatSample;
using heartbeat::DayPart;
using heartbeat::SampleReason;

TEST(HeartbeatDate, AcceptsOnlyRealDays) {
    // 2000 divides by 400 and so has a 29 February; 1900, below, divides by 100 but not by 400 and
    // has none.
    for (const char* good : {"2024-02-29", "2025-01-31", "2000-02-29", "0001-01-01"}) {
        EXPECT_TRUE(heartbeat::parse_heartbeat_date(good)) << good;
    }
    // Beyond impossible days, the form is fixed: four, two and two digits joined by hyphens, with
    // nothing after them.
    for (const char* bad : {"2025-02-29", "2025-13-01", "1900-02-29", "2025-01-31x", "2025-1-31", "2025-00-10",
                            "2025-01-00", "25-01-01", "", "2025/01/01"}) {
        EXPECT_FALSE(heartbeat::parse_heartbeat_date(bad)) << bad;
    }
}

TEST(DayPartReader, NeedsExactlyTheFiveKeys) {
    auto good = heartbeat::day_part_value(base::Json::parse(
        R"({"usageSessionId":"s","sequence":1,"statisticDate":"2025-01-01","durationMs":5,"capturedAtMs":9})"));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->duration_ms, 5u);
    // A plain array is read too, by position, in the order of the keys above.
    EXPECT_TRUE(heartbeat::day_part_value(base::Json::parse(R"(["s",1,"2025-01-01",5,9])")));
    auto unknown = heartbeat::day_part_value(base::Json::parse(
        R"({"usageSessionId":"s","sequence":1,"statisticDate":"d","durationMs":5,"capturedAtMs":9,"userId":"u"})"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(),
              "unknown field `userId`, expected one of `usageSessionId`, `sequence`, `statisticDate`, `durationMs`, "
              "`capturedAtMs`");
    // Four keys are missing; the error names the first of them in declared order.
    EXPECT_EQ(heartbeat::day_part_value(base::Json::parse(R"({"usageSessionId":"s"})")).error(),
              "missing field `sequence`");
    EXPECT_EQ(heartbeat::day_part_value(base::Json::parse(R"(["s",1,"d",5])")).error(),
              "invalid length 4, expected struct DayPart with 5 elements");
}

struct Batching : testing::Test {
    AppHeartbeatSample sample(std::uint64_t sequence, std::uint64_t duration, std::uint64_t end,
                              std::optional<std::string> user = "u") {
        return {end, duration, static_cast<double>(duration) / 1000.0, SampleReason::Interval, sequence, "s", user};
    }
    // Samples and parts share the session "s", so in these tests the sequence number alone ties a
    // part to its sample.
    DayPart part(std::uint64_t sequence, const char* date, std::uint64_t duration, std::uint64_t end) {
        return {"s", sequence, date, duration, end};
    }
    base::Status build(std::vector<DayPart> parts, const char* today, bool flush) {
        // The ids come from a counter that outlives the call: the first batch of a test is
        // "batch-1" and no id repeats.
        return heartbeat::build_heartbeat_batches(daily, pending, std::move(parts), today, flush, [this] {
            return base::Result<std::string>("batch-" + std::to_string(++ids));
        });
    }
    heartbeat::DailyHeartbeat daily;
    std::vector<AppHeartbeatSample> pending;
    int ids = 0;
};

TEST_F(Batching, RefusesBadInputWithoutChangingAnything) {
    pending = {sample(1, 5000, 100)};
    const auto before = pending;
    // Four refusals: a today that does not exist; a part of 0 ms, although 5000 + 0 would add up;
    // 3000 + 1000 = 4000 against the recorded 5000; and a full 5000 whose part ends at 101 while
    // its sample ended at 100.
    EXPECT_EQ(build({}, "2025-02-29", false).error(), "invalid heartbeat date");
    EXPECT_EQ(build({part(1, "2025-01-01", 5000, 100), part(1, "2025-01-02", 0, 100)}, "2025-01-03", false).error(),
              "invalid heartbeat day part");
    EXPECT_EQ(build({part(1, "2025-01-01", 3000, 100), part(1, "2025-01-02", 1000, 100)}, "2025-01-03", false).error(),
              "heartbeat day parts do not match recorded duration");
    EXPECT_EQ(build({part(1, "2025-01-01", 5000, 101)}, "2025-01-03", false).error(),
              "heartbeat day parts do not match recorded duration");
    EXPECT_EQ(pending, before);
    EXPECT_TRUE(daily.buckets.empty());
}

TEST_F(Batching, FoldsAcrossMidnightAndBatchesFinishedDays) {
    // One sample crossing midnight, one of another user and one signed out, one left without parts.
    pending = {sample(1, 5000, 100), sample(2, 2000, 200, "v"), sample(3, 1000, 300, std::nullopt), sample(4, 10, 400)};
    // Sample 1 is covered by 3000 + 2000 = 5000, and its last part ends at 100 as the sample does.
    // The part with sequence 9 matches no pending sample and is passed over without an error.
    ASSERT_TRUE(build({part(1, "2025-01-29", 3000, 50), part(1, "2025-01-30", 2000, 100),
                       part(2, "2025-01-30", 2000, 200), part(3, "2025-01-30", 1000, 300), part(9, "2025-01-30", 5, 1)},
                      "2025-01-30", false));
    // Folded samples leave the pending list, which keeps them from being counted twice.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].sequence, 4u);
    ASSERT_EQ(daily.batches.size(), 1u) << "only yesterday is done";
    const auto& batch = daily.batches[0];
    EXPECT_EQ(batch.statistic_date, "2025-01-29");
    EXPECT_EQ(batch.sample.reason, SampleReason::Interval);
    EXPECT_EQ(batch.sample.sequence, 1u);
    EXPECT_EQ(batch.sample.duration_ms, 3000u);
    // The batch id travels in the session field of the batch's sample.
    EXPECT_EQ(batch.sample.usage_session_id, "batch-1");
    // What is left is the 30th: 2000 ms of u, 2000 of v and 1000 signed out. No user is a key of
    // its own.
    ASSERT_EQ(daily.buckets.size(), 3u);
    EXPECT_EQ(daily.buckets[0].user_id, std::optional<std::string>("u"));
    EXPECT_EQ(daily.buckets[1].user_id, std::optional<std::string>("v"));
    EXPECT_EQ(daily.buckets[2].user_id, std::nullopt);

    // Repeating the parts changes nothing; a flush turns today's buckets into "quit" batches.
    ASSERT_TRUE(build({part(1, "2025-01-29", 3000, 50)}, "2025-01-30", false));
    EXPECT_EQ(daily.batches.size(), 1u);
    // One batch from before and the three buckets of the 30th make four; flush takes today along
    // although it is not over.
    ASSERT_TRUE(build({}, "2025-01-30", true));
    ASSERT_EQ(daily.batches.size(), 4u);
    EXPECT_EQ(daily.batches[1].sample.reason, SampleReason::Quit);
    EXPECT_TRUE(daily.buckets.empty());
}

TEST_F(Batching, WaitingBatchBlocksItsBucketUntilAcknowledged) {
    pending = {sample(1, 90500, 100), sample(2, 1000, 200)};
    ASSERT_TRUE(build({part(1, "2025-01-30", 90500, 100)}, "2025-01-31", false));
    ASSERT_EQ(daily.batches.size(), 1u);
    EXPECT_DOUBLE_EQ(daily.batches[0].sample.duration_seconds, 90.5);
    // A day and user have at most one batch waiting, and flush does not lift that rule.
    ASSERT_TRUE(build({part(2, "2025-01-30", 1000, 200)}, "2025-01-31", true));
    EXPECT_EQ(daily.batches.size(), 1u) << "the same day and user waits for the first batch";
    ASSERT_EQ(daily.buckets.size(), 1u);
    heartbeat::remove_heartbeat_batch(daily.batches, "batch-1");
    // No new parts are needed: with "batch-1" gone, the left-over bucket becomes a batch of 1000
    // ms, not 91500.
    ASSERT_TRUE(build({}, "2025-01-31", false));
    ASSERT_EQ(daily.batches.size(), 1u);
    EXPECT_EQ(daily.batches[0].sample.duration_ms, 1000u);
}

}  // namespace
