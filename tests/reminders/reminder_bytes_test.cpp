// The exact bytes of what a mixed run of reminder commands answers and of the
// state file after each of them, held in a transcript under tests/data: any
// change to how the state is kept, changed or written must leave both the same,
// byte for byte. A failed write in the middle must leave them as they were.
// Short texts stand in the transcript as they are, long ones by their length and
// SHA-256, and the last answer and file in full.
//
// To rewrite the transcript after an intended change of format:
//   PEMBLY_WRITE_TRANSCRIPT=<path> ./unit_tests --gtest_filter='ReminderBytes.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sstream>

#include "base/sha256.hpp"
#include "reminders/reminder_program.hpp"
#include "support/test_data.hpp"

namespace {

using base::Json;
using reminder_testing::create_operation;
using reminder_testing::kAccount;
using reminder_testing::member_operation;
using reminder_testing::uuid;

// A file left by an earlier run: another account with a tutorial hand-off, a
// shown group and a queued one, records in their array form, escapes the writer
// spells differently, and a map key repeated.
const std::string kEarlierFile = R"({"schemaVersion":2,"accounts":{"earlier":{"reminders":{)"
                                 R"("r-b":["r-b","caf\u00e9 \/ \ud83d\ude00","2026-01-02T08:00:00Z",4,null,)"
                                 R"(["provider","ref",null],"2026-01-01T00:00:00Z","2026-01-01T01:00:00Z"],)"
                                 R"("r-a":{"id":"r-a","content":"dup","triggerAt":"x","scheduleGeneration":1,)"
                                 R"("source":{"kind":"other"},"createdAt":"c","updatedAt":"u"},)"
                                 R"("r-a":{"content":"later wins","id":"r-a","triggerAt":"2026-01-03T00:00:00-05:30",)"
                                 R"("scheduleGeneration":18446744073709551615,"acknowledgedScheduleGeneration":7,)"
                                 R"("source":{"kind":"ask","sourceRef":null,"originPetId":"p"},"createdAt":"c","updatedAt":"u"}},)"
                                 R"("pendingOperations":[["edit","o-1","r-b",["user",null],"new",null],)"
                                 R"({"kind":"snooze","operationId":"o-2","reminderId":"r-b","actor":{"kind":"system","actorRef":"x"},)"
                                 R"("baseScheduleGeneration":4,"triggerAt":"2026-01-02T08:10:00Z"}],)"
                                 R"("modificationRecords":[["o-0","r-b","create",["user",null],)"
                                 R"(["c","2026-01-02T08:00:00Z",1,null],"2026-01-01T00:00:00Z"],)"
                                 R"({"operationId":"o-9","reminderId":"r-z","action":"delete","actor":{"kind":"user"},)"
                                 R"("result":null,"createdAt":"2026-01-01T00:00:00Z"}],)"
                                 R"("delivery":[[{"reminderId":"r-b","scheduleGeneration":4}],1767348000000,)"
                                 R"([[{"reminderId":"r-a","scheduleGeneration":1}]]],)"
                                 R"("tutorialHandoff":{"runId":"run-1","opened":false}}}})";

Json service_reminder(int n, const std::string& trigger_at, const std::string& content) {
    return {{"id", uuid(n)},
            {"content", content},
            {"triggerAt", trigger_at},
            {"scheduleGeneration", 3},
            {"acknowledgedScheduleGeneration", nullptr},
            {"source", {{"kind", "ask"}, {"sourceRef", "svc"}, {"originPetId", nullptr}}},
            {"createdAt", "2026-01-01T00:00:00Z"},
            {"updatedAt", "2026-01-01T00:00:00Z"}};
}

Json service_record(int operation, int reminder) {
    return {{"operationId", uuid(operation)},
            {"reminderId", uuid(reminder)},
            {"action", "edit"},
            {"actor", {{"kind", "ai"}, {"actorRef", "assistant"}}},
            {"result",
             {{"content", "from the service"},
              {"triggerAt", "2026-01-02T13:00:00Z"},
              {"scheduleGeneration", 3},
              {"acknowledgedScheduleGeneration", nullptr}}},
            {"createdAt", "2026-01-01T00:00:00Z"}};
}

Json result(int operation, int reminder, const std::string& outcome) {
    return {{"operationId", uuid(operation)},
            {"reminderId", uuid(reminder)},
            {"outcome", outcome},
            {"replayed", false},
            {"currentScheduleGeneration", 2}};
}

Json edit_operation(int operation, int reminder, std::optional<std::string> content,
                    std::optional<std::string> trigger_at) {
    Json op = {{"kind", "edit"}, {"operationId", uuid(operation)}, {"reminderId", uuid(reminder)},
               {"actor", reminder_testing::actor()}};
    if (content) op["content"] = *content;
    if (trigger_at) op["triggerAt"] = *trigger_at;
    return op;
}

Json delete_operation(int operation, int reminder) {
    return {{"kind", "delete"}, {"operationId", uuid(operation)}, {"reminderId", uuid(reminder)},
            {"actor", {{"kind", "system"}, {"actorRef", "cleanup"}}}};
}

// A text as it stands when short, else its length and digest.
std::string fingerprint(const std::string& text) {
    if (text.size() <= 240) return text;
    std::string hex;
    for (const unsigned char byte : base::sha256(text)) {
        constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return std::to_string(text.size()) + " bytes, sha256 " + hex;
}

struct TranscriptProgram : reminder_testing::ReminderProgram {
    std::ostringstream transcript;
    std::string last_file;
    std::string last_answer;
    int step = 0;

    // The reply exactly as the page receives it.
    shell::Reply raw_call(const std::string& window, const std::string& command, Json args) {
        auto promise = std::make_shared<std::promise<shell::Reply>>();
        auto future = promise->get_future();
        harness->desktop().page_invoke(window, command, std::move(args),
                                       [promise](shell::Reply reply) { promise->set_value(std::move(reply)); });
        harness->settle();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << command;
        return future.get();
    }

    // Runs one command and notes its answer and the state file after it.
    shell::Reply note(const std::string& window, const std::string& command, Json args) {
        auto reply = raw_call(window, command, std::move(args));
        last_answer = without_home(reply.json);
        transcript << "=== " << ++step << " " << window << " " << command << (reply.success ? " ok" : " error") << "\n"
                   << fingerprint(last_answer) << "\n";
        note_file();
        return reply;
    }

    void note_event(const std::string& what) {
        transcript << "=== " << ++step << " " << what << "\n";
        note_file();
    }

    void note_file() {
        const auto text = std::filesystem::exists(state_path()) ? file_text() : std::string("(no file)");
        if (text == last_file) {
            transcript << "--- file unchanged\n";
        } else {
            transcript << "--- file " << fingerprint(text) << "\n";
            last_file = text;
        }
    }

    std::string without_home(std::string text) const {
        const auto home_text = home.root().string();
        for (auto at = text.find(home_text); at != std::string::npos; at = text.find(home_text, at)) {
            text.replace(at, home_text.size(), "<home>");
        }
        return text;
    }

    Json args(const Json& operation) const {
        return {{"accountId", kAccount}, {"accountEpoch", epoch}, {"operation", operation}};
    }
    Json state_args() const { return {{"accountId", kAccount}, {"accountEpoch", epoch}}; }
    Json sync_args(const Json& answer, const Json& reminders, const Json& records) const {
        Json out = {{"accountId", kAccount},
                    {"accountEpoch", epoch},
                    {"snapshot", {{"reminders", reminders}, {"modificationRecords", records}}}};
        if (!answer.is_null()) out["result"] = answer;
        return out;
    }
};

// The steps of the run: every kind of operation, replays and refusals, a delivery
// by the timer and the window's answer to it, two service syncs, a second account,
// and failed writes of each kind in between.
void run_sequence(TranscriptProgram& p) {
    p.write_state(kEarlierFile);
    p.last_file = kEarlierFile;
    p.start("2026-01-02T09:00:00Z");
    p.open_delivery();
    ASSERT_TRUE(p.note("main", "activate_reminder_account", {{"accountId", kAccount}, {"accountEpoch", p.epoch}}).success)
        << "the earlier file reads";
    p.note("main", "commit_reminder_operation", p.args(create_operation(1, 10, "2026-01-02T10:00:00Z")));

    auto unusual = create_operation(2, 11, "2026-01-02T19:30:00+09:00",
                                    "Tea \"green\" \\ tab\t nl\n cr\r bs\b ff\f ctl\x01\x1f del\x7f é 日本 😀 </script>");
    unusual["actor"] = {{"kind", "ai"}, {"actorRef", "assistant"}};
    unusual["source"] = {{"kind", "ask"}, {"sourceRef", "q-1"}, {"originPetId", uuid(900)}};
    unusual["acknowledgeOnCreate"] = true;
    p.note("reminder", "commit_reminder_operation", p.args(unusual));
    p.note("main", "commit_reminder_operation", p.args(create_operation(3, 12, "2026-01-02T09:00:30Z", "Soon")));
    auto not_acknowledged = create_operation(4, 13, "2026-01-02T09:45:00.250+00:00", "Later");
    not_acknowledged["acknowledgeOnCreate"] = false;
    p.note("main", "commit_reminder_operation", p.args(not_acknowledged));

    // A replay answers the state as it is; a reused id with other values is refused.
    p.note("main", "commit_reminder_operation", p.args(create_operation(1, 10, "2026-01-02T10:00:00Z")));
    p.note("main", "commit_reminder_operation", p.args(create_operation(1, 10, "2026-01-02T10:30:00Z")));
    p.note("main", "commit_reminder_operation", p.args(create_operation(5, 11, "2026-01-02T10:30:00Z", "again")));

    p.note("main", "commit_reminder_operation", p.args(edit_operation(6, 10, "Stretch more", std::nullopt)));
    p.note("main", "commit_reminder_operation", p.args(edit_operation(7, 10, std::nullopt, "2026-01-02T11:00:00Z")));
    p.note("main", "commit_reminder_operation", p.args(edit_operation(8, 10, "Same time", "2026-01-02T11:00:00Z")));
    p.note("main", "commit_reminder_operation", p.args(member_operation("acknowledge", 9, 11, 1)));
    p.note("main", "commit_reminder_operation", p.args(member_operation("acknowledge", 10, 13, 5)));
    p.note("main", "commit_reminder_operation", p.args(member_operation("snooze", 11, 10, 2, "2026-01-02T12:00:00Z")));
    p.note("main", "commit_reminder_operation", p.args(member_operation("snooze", 12, 11, 1, "2026-01-02T12:00:00Z")));
    p.note("main", "commit_reminder_operation", p.args(delete_operation(13, 13)));
    p.note("main", "commit_reminder_operation", p.args(delete_operation(14, 99)));

    // Failed writes change nothing, in the file or in what the store answers.
    const auto tmp = p.state_path().string() + ".tmp";
    std::filesystem::create_directory(tmp);
    p.note("main", "commit_reminder_operation", p.args(create_operation(15, 14, "2026-01-02T10:00:00Z")));
    p.note("main", "commit_reminder_operation", p.args(edit_operation(16, 10, "lost", "2026-01-02T10:10:00Z")));
    p.note("main", "commit_reminder_operation", p.args(member_operation("snooze", 17, 10, 3, "2026-01-02T10:20:00Z")));
    p.note("main", "commit_reminder_operation", p.args(delete_operation(18, 12)));
    p.note("main", "apply_reminder_sync_response",
           p.sync_args(result(1, 10, "applied"), Json::array(), Json::array()));
    std::filesystem::remove(tmp);
    p.note("main", "get_reminder_account_state", p.state_args());

    // The timer shows the due reminder; the window snoozes the group.
    p.set_wall("2026-01-02T09:00:30.500Z");
    p.advance_ms(1100);
    p.note_event("the due reminder is shown");
    const Json snooze_group = {member_operation("snooze", 19, 12, 1, "2026-01-02T09:30:00Z")};
    std::filesystem::create_directory(tmp);
    p.note("reminder", "commit_reminder_delivery_action",
           {{"accountId", kAccount}, {"accountEpoch", p.epoch}, {"operations", snooze_group}, {"deferWindowRefresh", true}});
    std::filesystem::remove(tmp);
    p.note("reminder", "commit_reminder_delivery_action",
           {{"accountId", kAccount}, {"accountEpoch", p.epoch}, {"operations", snooze_group}, {"deferWindowRefresh", true}});
    p.note("reminder", "commit_reminder_delivery_action",
           {{"accountId", kAccount}, {"accountEpoch", p.epoch}, {"operations", snooze_group}, {"deferWindowRefresh", false}});
    p.note("pet", "get_reminder_account_state", p.state_args());

    // The service confirms the first create and sends its own state; then it answers
    // that a reminder an operation changed was deleted there.
    p.note("main", "apply_reminder_sync_response",
           p.sync_args(result(1, 10, "applied"),
                       Json::array({service_reminder(10, "2026-01-02T13:00:00Z", "from the service"),
                                    service_reminder(20, "2026-01-02T14:00:00Z", "only there"),
                                    service_reminder(20, "2026-01-02T15:00:00Z", "only there, later")}),
                       Json::array({service_record(50, 10)})));
    p.note("main", "apply_reminder_sync_response",
           p.sync_args(result(6, 10, "deleted"), Json::array({service_reminder(20, "2026-01-02T14:00:00Z", "only there")}),
                       Json::array()));
    p.note("main", "apply_reminder_sync_response", p.sync_args(result(3, 12, "stale_generation"), Json::array(), Json::array()));

    // A second account writes beside the first; the first comes back with a new epoch.
    p.epoch = 2;
    p.note("main", "activate_reminder_account", {{"accountId", "acct-2"}, {"accountEpoch", 2}});
    p.note("main", "commit_reminder_operation",
           {{"accountId", "acct-2"}, {"accountEpoch", 2}, {"operation", create_operation(30, 30, "2026-01-03T00:00:00Z")}});
    p.note("main", "commit_reminder_operation", p.args(create_operation(31, 31, "2026-01-03T00:00:00Z")));
    p.epoch = 3;
    p.note("main", "activate_reminder_account", {{"accountId", " " + kAccount + " "}, {"accountEpoch", 3}});
    p.note("main", "commit_reminder_operation", p.args(create_operation(32, 32, "2026-01-03T01:00:00Z")));
    p.note("main", "activate_reminder_account", {{"accountId", "earlier"}, {"accountEpoch", 4}});
    p.transcript << "=== the last answer\n" << p.last_answer << "\n=== the last file\n" << p.last_file << "\n";
}

TEST(ReminderBytes, AMixedRunAnswersAndWritesTheTranscriptBytes) {
    TranscriptProgram program;
    run_sequence(program);
    const auto got = program.transcript.str();
    if (const char* out = std::getenv("PEMBLY_WRITE_TRANSCRIPT")) {
        std::ofstream(out, std::ios::binary) << got;
        GTEST_SKIP() << "transcript written to " << out;
    }
    const auto want = test_support::read_test_data("reminders/operation-transcript.txt");
    // Step by step, so a difference names the step it starts at.
    std::istringstream got_lines(got);
    std::istringstream want_lines(want);
    std::string got_line;
    std::string want_line;
    std::string step;
    for (int line = 1;; ++line) {
        const bool more_got = static_cast<bool>(std::getline(got_lines, got_line));
        const bool more_want = static_cast<bool>(std::getline(want_lines, want_line));
        if (!more_got && !more_want) break;
        if (more_want && want_line.starts_with("=== ")) step = want_line;
        ASSERT_TRUE(more_got && more_want && got_line == want_line)
            << "transcript line " << line << " (in " << step << ")\n  want: " << (more_want ? want_line : "(end)")
            << "\n  got:  " << (more_got ? got_line : "(end)");
    }
    EXPECT_EQ(got, want);
}

}  // namespace
