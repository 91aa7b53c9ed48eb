/*
 * Follows usage time from the moment it is recorded to the batches a page acknowledges, first on a
 * bare recorder, then in the program on a simulated desktop with a manual clock. Tests lay out
 * files in a temporary home, start the program, advance the clock and issue the page's commands in
 * the name of a window. Results are read from the recorder under its lock, from the stored JSON
 * file and from the events delivered to the main window. The last tests break the writing or the
 * stored file, to hold what must survive then.
 */
#include "heartbeat/recorder.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "base/files.hpp"
#include "core/app_state.hpp"
#include "driver/harness.hpp"
#include "shell/app.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using heartbeat::SampleReason;

// The program on the simulated desktop, started after the test laid out its files.
struct Program {
    // Files must be written before this call, because the program reads its stored state on
    // start-up. The accessors below that go through the harness need it to have run: until then
    // the harness is null.
    void start(std::optional<runtime::WallTime> wall_start = std::nullopt) {
        driver::HarnessOptions options;
        options.wall_start = wall_start;
        harness = std::make_unique<driver::Harness>(std::move(options));
        harness->start();
    }
    shell::App app() { return *harness->app(); }
    base::Guarded<heartbeat::HeartbeatRecorder>& recorder() { return *heartbeat::recorder_of(app()); }
    // A missing file fails the test but still gives a null Json, so the caller carries on to its
    // own checks.
    base::Json file() {
        auto text = base::read_file(home.data_dir() / "app-heartbeat.json");
        EXPECT_TRUE(text.has_value());
        return text ? base::Json::parse(*text) : base::Json();
    }
    // Payloads keep the order of delivery; events to other windows are left out.
    std::vector<std::string> ready_events() {
        std::vector<std::string> payloads;
        for (const auto& delivery : harness->desktop().deliveries()) {
            if (delivery.event == "app://heartbeat-samples-ready" && delivery.window == "main") {
                payloads.push_back(delivery.payload_json);
            }
        }
        return payloads;
    }
    // The data folder may not exist yet, as the program has not run. The stream is a temporary, so
    // the text is flushed and the file closed before this returns and start() can read it.
    void write_file(const std::string& text) {
        std::filesystem::create_directories(home.data_dir());
        std::ofstream(home.data_dir() / "app-heartbeat.json") << text;
    }
    // Declared before the harness, so it is destroyed after it: the program is gone before its
    // home is.
    testing_support::TempHome home;
    std::unique_ptr<driver::Harness> harness;
};

TEST(HeartbeatRecorder, MarkNeverMovesBackwards) {
    const auto start = runtime::Instant(std::chrono::seconds(1000));
    auto recorder = heartbeat::new_recorder("s", start);
    EXPECT_TRUE(heartbeat::record_heartbeat_sample(recorder, start + 2s, 7, SampleReason::Interval));
    // A trigger whose clock reading predates the mark set by the one before it.
    EXPECT_FALSE(heartbeat::record_heartbeat_sample(recorder, start + 1s, 8, SampleReason::Interval));
    // Had the mark gone back to 1 s, the next sample would run from there and count 2000 ms
    // instead of 1000.
    EXPECT_EQ(*recorder.last_mark, start + 2s);
    EXPECT_TRUE(heartbeat::record_heartbeat_sample(recorder, start + 3s, 9, SampleReason::Quit));
    ASSERT_EQ(recorder.pending_samples.size(), 2u);
    EXPECT_EQ(recorder.pending_samples[1].duration_ms, 1000u) << "the overlap is not counted twice";
    // Within the same millisecond: nothing recorded, the mark still moves.
    EXPECT_FALSE(heartbeat::record_heartbeat_sample(recorder, start + 3s + 500us, 9, SampleReason::Interval));
    EXPECT_EQ(*recorder.last_mark, start + 3s + 500us);
    // Two samples were recorded, numbered 1 and 2; the two refused calls used up no number.
    EXPECT_EQ(recorder.next_sequence, 3u);
    EXPECT_DOUBLE_EQ(recorder.pending_samples[0].duration_seconds, 2.0);
}

TEST(HeartbeatRecorder, StartContinuesTheSequenceAndAnnouncesPendingSamples) {
    Program program;
    // The stored nextSequence of 7 lags behind the pending sample numbered 41. Going on from 7
    // would in time hand out 41 again, so the recorder takes the higher of the two and continues
    // at 42.
    program.write_file(R"({"version":1,"nextSequence":7,"lastUserId":"u1","pendingSamples":[
        {"capturedAtMs":1,"durationMs":2,"durationSeconds":0.002,"reason":"interval","sequence":41,"usageSessionId":"old"}]})");
    program.start();
    {
        // The lock is held for this block alone. The user carries over from the file, while the
        // session id is new for this run.
        auto recorder = program.recorder().lock();
        ASSERT_TRUE(recorder);
        EXPECT_EQ((*recorder)->next_sequence, 42u);
        EXPECT_EQ((*recorder)->user_id, std::optional<std::string>("u1"));
        EXPECT_NE((*recorder)->usage_session_id, "old");
    }
    EXPECT_EQ(program.ready_events(), std::vector<std::string>{R"({"pendingCount":1})"});
}

// Interval samples, a user change, the settling read, and batches prepared and
// acknowledged across a day boundary, all on the manual clock.
TEST(HeartbeatRecorder, TimelineFromSamplesToAcknowledgedBatches) {
    Program program;
    program.start();
    auto app = program.app();
    // One full interval passes, which gives the first sample of 300000 ms.
    program.harness->advance(300s);
    auto stored = program.file();
    ASSERT_EQ(stored["pendingSamples"].size(), 1u);
    EXPECT_EQ(stored["pendingSamples"][0]["reason"], "interval");
    EXPECT_EQ(stored["pendingSamples"][0]["durationMs"], 300000);

    program.harness->advance(10s);
    // The spaces around the id are trimmed, as the stored lastUserId shows further down.
    ASSERT_TRUE(heartbeat::set_app_heartbeat_user_id(app, "main", std::optional<std::string>("  u1 ")));
    std::string first_session;
    {
        // A change of user closes the running time at 310 s, 10 s after the last sample. The
        // closing sample keeps the old session, and the new user starts in a new one, so no
        // session mixes two users.
        auto recorder = program.recorder().lock();
        const auto& closing = (*recorder)->pending_samples.back();
        EXPECT_EQ(closing.reason, SampleReason::IdentityChange);
        EXPECT_EQ(closing.user_id, std::nullopt) << "the closing sample belongs to the old user";
        EXPECT_EQ(closing.duration_ms, 10000u);
        EXPECT_NE(closing.usage_session_id, (*recorder)->usage_session_id);
        first_session = (*recorder)->usage_session_id;
    }
    EXPECT_EQ(program.file()["lastUserId"], "u1");
    // The same user again: no sample, no new session, but the file is written.
    std::filesystem::remove(program.home.data_dir() / "app-heartbeat.json");
    ASSERT_TRUE(heartbeat::set_app_heartbeat_user_id(app, "main", std::optional<std::string>("u1")));
    EXPECT_TRUE(std::filesystem::exists(program.home.data_dir() / "app-heartbeat.json"));
    EXPECT_EQ(heartbeat::set_app_heartbeat_user_id(app, "ask", std::nullopt).error(),
              "set_app_heartbeat_user_id is not available to this window");

    program.harness->advance(2500ms);
    // The last argument asks for the running time to be settled first: the 2.5 s since the user
    // change become the third sample instead of waiting for the next interval. The sequence runs
    // on through the change of session.
    auto samples = heartbeat::read_app_heartbeat_samples(app, "main", true);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 3u);
    const auto& settled = (*samples)[2];
    EXPECT_EQ(settled["reason"], "interval");
    EXPECT_EQ(settled["durationMs"], 2500);
    EXPECT_EQ(settled["durationSeconds"], 2.5);
    EXPECT_EQ(settled["userId"], "u1");
    EXPECT_EQ(settled["usageSessionId"], first_session);
    EXPECT_EQ(settled["sequence"], 3);
    EXPECT_EQ(heartbeat::read_app_heartbeat_samples(app, "ask", false).error(), "main window required");

    // The page cuts the first sample at midnight; the others fall on the 31st.
    std::vector<heartbeat::DayPart> parts;
    // The first sample of 300000 ms becomes 100000 on the 30th and 200000 on the 31st. Its first
    // part ends 200000 ms before the sample does, exactly where the second begins, and the second
    // ends with the sample.
    for (const auto& sample : *samples) {
        const std::string session = sample["usageSessionId"];
        const std::uint64_t sequence = sample["sequence"];
        const std::uint64_t duration = sample["durationMs"];
        const std::uint64_t end = sample["capturedAtMs"];
        if (sequence == 1) {
            parts.push_back({session, sequence, "2025-01-30", 100000, end - 200000});
            parts.push_back({session, sequence, "2025-01-31", duration - 100000, end});
        } else {
            parts.push_back({session, sequence, "2025-01-31", duration, end});
        }
    }
    // With the 31st as today, the 30th alone is finished, and it was spent signed out: one batch
    // without a user.
    auto batches = heartbeat::prepare_app_heartbeat_batches(app, "main", parts, "2025-01-31", false);
    ASSERT_TRUE(batches) << batches.error();
    ASSERT_EQ(batches->size(), 1u);
    EXPECT_EQ((*batches)[0]["statisticDate"], "2025-01-30");
    EXPECT_EQ((*batches)[0]["durationMs"], 100000);
    EXPECT_TRUE((*batches)[0]["userId"].is_null());
    const std::string batch_id = (*batches)[0]["usageSessionId"];
    EXPECT_EQ(batch_id.size(), 36u);
    stored = program.file();
    EXPECT_TRUE(stored["pendingSamples"].empty());
    // The signed-out bucket gathers 200000 + 10000 = 210000 ms, the one of u1 holds 2500.
    EXPECT_EQ(stored["daily"]["buckets"].size(), 2u) << "the 31st for no user and for u1";
    EXPECT_EQ(stored["daily"]["batches"].size(), 1u);

    // Nothing new: the same answer and no write.
    std::filesystem::remove(program.home.data_dir() / "app-heartbeat.json");
    // The samples of these parts are already folded, so sending them again adds nothing. A page
    // that repeats its request after a lost answer gets the same batch under the same id.
    auto again = heartbeat::prepare_app_heartbeat_batches(app, "main", parts, "2025-01-31", false);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *batches);
    EXPECT_FALSE(std::filesystem::exists(program.home.data_dir() / "app-heartbeat.json"));

    // A day later the 31st is done too.
    auto next_day = heartbeat::prepare_app_heartbeat_batches(app, "main", {}, "2025-02-01", false);
    ASSERT_TRUE(next_day);
    // The batch still waiting and the two buckets of the 31st make three.
    ASSERT_EQ(next_day->size(), 3u);
    EXPECT_EQ((*next_day)[0]["usageSessionId"], batch_id) << "waiting batches come first";
    ASSERT_TRUE(heartbeat::acknowledge_app_heartbeat_batch(app, "main", batch_id));
    // An unknown id is answered with success too, so acknowledging twice does no harm. Of the
    // three batches, just the one named above is gone.
    ASSERT_TRUE(heartbeat::acknowledge_app_heartbeat_batch(app, "main", "unknown"));
    EXPECT_EQ(program.file()["daily"]["batches"].size(), 2u);
    EXPECT_EQ(heartbeat::acknowledge_app_heartbeat_batch(app, "pet", batch_id).error(), "main window required");
}

// The local wall time of a day's midnight plus `offset`.
runtime::WallTime local_midnight(int year, int month, int day, std::chrono::seconds offset) {
    // The calendar fields count years from 1900 and months from 0.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    // A negative value lets mktime find out whether summer time applies on that day.
    local.tm_isdst = -1;
    // The offset is elapsed time added to midnight and may be negative: -100 s from the 11th is
    // 23:58:20 on the 10th. Where clocks change that day, 12 h can land an hour beside noon, but
    // still on the same date.
    return std::chrono::time_point_cast<runtime::WallTime::duration>(
               std::chrono::system_clock::from_time_t(std::mktime(&local))) +
           offset;
}

// The interval sample wakes the page only when its drain would send something: an
// idle day makes no page call at all, while a day that ended, a batch the service
// has not taken, or usage left from an earlier day each bring one drain.
TEST(HeartbeatRecorder, IntervalWakesThePageOnlyWhenADrainWouldSendSomething) {
    // Dated the day before the cases that use it, and without a user.
    const auto batch = R"({"statisticDate":"2024-03-09","capturedAtMs":1,"durationMs":5,"durationSeconds":0.005,
        "reason":"interval","sequence":1,"usageSessionId":"b1","userId":null})";
    struct Case {
        const char* label;
        runtime::WallTime wall_start;
        std::string file;  // the state the program starts with; empty: none
        std::size_t events;
    };
    // The 600 s of a case hold two intervals, so a reason to drain that lasts gives two events. In
    // the second case the first interval ends at 00:03:20 on the 11th, when the 10th is already
    // over; its sample is not drained and is still a reason at the second. The two bucket cases
    // differ by the date alone: the 9th is finished, the 10th is today.
    const std::vector<Case> cases = {
        {"an idle day", local_midnight(2024, 3, 10, 12h), "", 0},
        {"a day that ends within the interval", local_midnight(2024, 3, 11, -100s), "", 2},
        {"a batch the service has not taken", local_midnight(2024, 3, 10, 12h),
         std::string(R"({"version":1,"daily":{"buckets":[],"batches":[)") + batch + "]}}", 2},
        {"usage of an earlier day", local_midnight(2024, 3, 10, 12h),
         R"({"version":1,"daily":{"buckets":[{"statisticDate":"2024-03-09","durationMs":5,"capturedAtMs":1}],
            "batches":[]}})",
         2},
        {"today's usage in a bucket", local_midnight(2024, 3, 10, 12h),
         R"({"version":1,"daily":{"buckets":[{"statisticDate":"2024-03-10","durationMs":5,"capturedAtMs":1}],
            "batches":[]}})",
         0},
    };
    for (const auto& c : cases) {
        // A fresh program per case, so no file, clock or event carries over to the next.
        Program program;
        if (!c.file.empty()) program.write_file(c.file);
        program.start(c.wall_start);
        program.harness->advance(600s);
        EXPECT_EQ(program.ready_events().size(), c.events) << c.label;
        // The samples still wait for the page, in the file too.
        EXPECT_EQ(program.file()["pendingSamples"].size(), 2u) << c.label;
    }
}

TEST(HeartbeatRecorder, FailedWriteRestoresTheSnapshot) {
    Program program;
    program.start();
    auto app = program.app();
    program.harness->advance(1500ms);
    // A folder where the temporary file must go makes every write fail.
    std::filesystem::create_directories(program.home.data_dir() / "app-heartbeat.json.tmp" / "x");
    // Settling would record 1500 ms as sample 1 and then store it. As the write fails, the call
    // answers with an error and the recorder goes back to its state before: no sample, and number
    // 1 still free.
    auto settled = heartbeat::read_app_heartbeat_samples(app, "main", true);
    ASSERT_FALSE(settled);
    auto recorder = program.recorder().lock();
    EXPECT_TRUE((*recorder)->pending_samples.empty());
    EXPECT_EQ((*recorder)->next_sequence, 1u);
}

TEST(HeartbeatRecorder, UnusableFileIsMovedAsideBeforeTheFirstWrite) {
    Program program;
    // Well-formed JSON whose version alone makes it unusable, so nothing of it may be taken over,
    // nextSequence included.
    const std::string newer = R"({"version":2,"pendingSamples":[],"nextSequence":99})";
    program.write_file(newer);
    // Set up before the start, because the message is logged while the program comes up.
    testing_support::LogCapture log;
    program.start();
    EXPECT_TRUE(log.contains("[app-heartbeat] ignored unreadable persisted queue: "
                             "unsupported app heartbeat persistence version 2"));
    EXPECT_EQ(*base::read_file(program.home.data_dir() / "app-heartbeat.json"), newer) << "start-up writes nothing";
    // The user change is the first thing to store. The old file is moved aside unchanged before
    // the new one, in version 1, takes its name.
    ASSERT_TRUE(heartbeat::set_app_heartbeat_user_id(program.app(), "main", std::optional<std::string>("u")));
    EXPECT_EQ(*base::read_file(program.home.data_dir() / "app-heartbeat.json.unreadable"), newer);
    EXPECT_EQ(program.file()["version"], 1);
}

TEST(HeartbeatRecorder, FileThatCannotBeMovedAsideIsNeverReplaced) {
    Program program;
    program.write_file("{ damaged");
    // A folder with something in it holds the name the damaged file would be moved to, so the move
    // fails.
    std::filesystem::create_directories(program.home.data_dir() / "app-heartbeat.json.unreadable" / "busy");
    program.start();
    // Without a copy put aside, the write is refused and the caller gets the error.
    auto answer = heartbeat::set_app_heartbeat_user_id(program.app(), "main", std::optional<std::string>("u"));
    ASSERT_FALSE(answer);
    // An interval and then the exit give the recorder further occasions to write; the damaged file
    // must outlast both.
    program.harness->advance(300s);
    program.harness->request_exit(0);
    EXPECT_EQ(*base::read_file(program.home.data_dir() / "app-heartbeat.json"), "{ damaged");
}

}  // namespace
