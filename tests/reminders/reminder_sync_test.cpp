// The service's answers handed back by the main page, the expired group at
// activation, and the reminder window's answer to a shown group.
#include <gtest/gtest.h>

#include "reminders/reminder_program.hpp"
#include "reminders/reminder_time.hpp"

namespace {

using base::Json;
using reminder_testing::create_operation;
using reminder_testing::kAccount;
using reminder_testing::member_operation;
using reminder_testing::ReminderProgram;
using reminder_testing::uuid;

// Builds a reminder as the service sends it: first generation, not acknowledged, and created a day
// before the tests' clock, so its timestamps can be told from those of a reminder made locally.
Json service_reminder(int n, const std::string& trigger_at, const std::string& content = "From the service") {
    return {{"id", uuid(n)},
            {"content", content},
            {"triggerAt", trigger_at},
            {"scheduleGeneration", 1},
            {"acknowledgedScheduleGeneration", nullptr},
            {"source", {{"kind", "ask"}, {"sourceRef", nullptr}, {"originPetId", nullptr}}},
            {"createdAt", "2026-01-01T00:00:00Z"},
            {"updatedAt", "2026-01-01T00:00:00Z"}};
}

// The modification records are left empty, so any record found after a sync comes from local
// operations applied on top.
Json snapshot(Json reminders) { return {{"reminders", std::move(reminders)}, {"modificationRecords", Json::array()}}; }

// The small numbers become ids through uuid(), and only the outcome varies between tests; replayed
// and the null generation are the same in each answer.
Json result(int operation, int reminder, const std::string& outcome) {
    return {{"operationId", uuid(operation)},
            {"reminderId", uuid(reminder)},
            {"outcome", outcome},
            {"replayed", true},
            {"currentScheduleGeneration", nullptr}};
}

// Plays the main page handing back what the service answered. The epoch comes from the base class,
// so the call follows the account the test has active.
struct SyncProgram : ReminderProgram {
    Json sync(const Json& answer, const Json& service) {
        Json args = {{"accountId", kAccount}, {"accountEpoch", epoch}, {"snapshot", service}};
        // A null answer leaves the member out of the arguments altogether, which is how a sync
        // without a confirmed operation is sent.
        if (!answer.is_null()) args["result"] = answer;
        return ok("main", "apply_reminder_sync_response", args);
    }
};

TEST(ReminderSync, WithoutAResultTakesTheServiceStateAndReappliesThePendingQueue) {
    SyncProgram program;
    program.start();
    program.activate();
    program.commit(create_operation(1, 10, "2026-01-02T10:00:00Z", "Local"));
    // Id 11 comes twice with different content. Reminders are kept by id, so one of the two has to
    // win.
    const auto synced = program.sync(nullptr, snapshot({service_reminder(11, "2026-01-02T12:00:00Z", "first"),
                                                        service_reminder(11, "2026-01-02T12:00:00Z", "later")}));
    EXPECT_TRUE(synced["conflictOutcome"].is_null());
    const auto& account = synced["account"];
    EXPECT_EQ(account["pendingOperations"].size(), 1u) << "nothing confirmed, nothing dropped";
    EXPECT_EQ(account["reminders"][uuid(11)]["content"], "later") << "a repeated id keeps the later reminder";
    EXPECT_EQ(account["reminders"][uuid(10)]["content"], "Local") << "the pending create applies again on top";
    // The snapshot brought no records, so this one belongs to the pending create that was applied
    // again.
    EXPECT_EQ(account["modificationRecords"].size(), 1u);
    // The merged state must be on disk as well, or a restart would bring back the state from
    // before the sync.
    EXPECT_EQ(program.file()["accounts"][kAccount], account);
    EXPECT_EQ(program.error("pet", "apply_reminder_sync_response",
                            {{"accountId", kAccount}, {"accountEpoch", 1}, {"snapshot", snapshot(Json::array())}}),
              "reminder sync can only be applied by main");
    // A null snapshot is refused by the argument reader: unlike the result, the snapshot is
    // required.
    EXPECT_EQ(program.error("main", "apply_reminder_sync_response",
                            {{"accountId", kAccount}, {"accountEpoch", 1}, {"result", nullptr}, {"snapshot", nullptr}}),
              "invalid args `snapshot` for command `apply_reminder_sync_response`: invalid type: null, expected struct "
              "ReminderSnapshotResponse");
}

TEST(ReminderSync, AppliedAndStaleAnswersConfirmTheHead) {
    // Both outcomes mean that the service is finished with the operation, so the queue has to move
    // on in the same way.
    for (const char* outcome : {"applied", "stale_generation"}) {
        SyncProgram program;
        program.start();
        program.activate();
        program.commit(create_operation(1, 10, "2026-01-02T10:00:00Z"));
        // A second create stands behind the first, to show that one answer removes one operation
        // and not the whole queue.
        program.commit(create_operation(2, 11, "2026-01-02T11:00:00Z"));
        // The service rejected the first create as stale: its local effect goes with it.
        const auto synced = program.sync(result(1, 10, outcome), snapshot(Json::array()));
        const auto& account = synced["account"];
        // An assertion, because the next line indexes the first element.
        ASSERT_EQ(account["pendingOperations"].size(), 1u) << outcome;
        EXPECT_EQ(account["pendingOperations"][0]["operationId"], uuid(2));
        // Reminder 10 is in neither the snapshot nor the queue any more, so nothing can bring it
        // back. Reminder 11 is missing from the snapshot too, but its create is still pending and
        // is applied again.
        EXPECT_FALSE(account["reminders"].contains(uuid(10)));
        EXPECT_TRUE(account["reminders"].contains(uuid(11)));
        EXPECT_TRUE(synced["conflictOutcome"].is_null());
    }
}

TEST(ReminderSync, ADeletedOpenReminderIsRecreatedUnderNameBasedIds) {
    SyncProgram program;
    program.start();
    program.activate();
    program.commit(create_operation(1, 10, "2026-01-02T10:00:00Z", "Water the plants"));
    // Confirms the create first, so that the edit below is the only pending operation. The
    // snapshot has to contain reminder 10, or it would vanish along with its create.
    program.sync(result(1, 10, "applied"), snapshot({service_reminder(10, "2026-01-02T10:00:00Z", "Water the plants")}));
    // The edit changes the content alone; the time of the recreated reminder has to come from the
    // local copy, 10:00, which is still ahead of the clock at 09:00.
    Json edit = {{"kind", "edit"}, {"operationId", uuid(2)}, {"reminderId", uuid(10)},
                 {"actor", {{"kind", "ai"}, {"actorRef", "helper"}}}, {"content", "Water the big plant"}};
    program.commit(edit);
    // The service no longer knows the reminder, but here it is unacknowledged and still to come,
    // so the user's change is kept by making a new one.
    const auto synced = program.sync(result(2, 10, "deleted"), snapshot(Json::array()));
    EXPECT_EQ(synced["conflictOutcome"], "recreated");
    const auto& pending = synced["account"]["pendingOperations"];
    ASSERT_EQ(pending.size(), 1u) << "every operation of the deleted reminder leaves the queue";
    // The new id is computed from the failed operation's id, so handling the same answer again
    // leads to the same reminder and not to a second copy.
    const auto new_id = reminders::reminder_name_uuid("reminder-recreate:" + uuid(2));
    EXPECT_EQ(pending[0]["kind"], "create");
    EXPECT_EQ(pending[0]["reminderId"], new_id);
    // Another prefix over the same id keeps the operation id distinct from the reminder id.
    EXPECT_EQ(pending[0]["operationId"], reminders::reminder_name_uuid("reminder-recreate-operation:" + uuid(2)));
    EXPECT_EQ(pending[0]["actor"], edit["actor"]) << "the failed operation's actor recreates it";
    const auto& recreated = synced["account"]["reminders"][new_id];
    EXPECT_EQ(recreated["content"], "Water the big plant");
    // The new reminder starts its own count of generations, whatever the deleted one had reached.
    EXPECT_EQ(recreated["scheduleGeneration"], 1);
    // The creation time is the program's clock and not the service's 2026-01-01, so this is a new
    // reminder and not the old one revived.
    EXPECT_EQ(recreated["createdAt"], "2026-01-02T09:00:00Z");
}

TEST(ReminderSync, DeletionWinsForPastAcknowledgedAbsentOrUnreadableReminders) {
    SyncProgram program;
    program.start();
    program.activate();
    Json service = Json::array({service_reminder(10, "2026-01-02T08:00:00Z"), service_reminder(11, "not a time"),
                                service_reminder(12, "2026-01-02T10:00:00Z")});
    // The acknowledged generation equals the schedule generation 1, which is what makes reminder
    // 12 already dealt with.
    service[2]["acknowledgedScheduleGeneration"] = 1;
    program.sync(nullptr, snapshot(service));
    // Puts operation 5 on reminder 11 in the queue, so the loop below also meets a deletion that
    // has an operation waiting.
    program.commit(member_operation("snooze", 5, 11, 1, "2026-01-02T09:30:00Z"));
    // 10 lies in the past, 11's time does not read (the sync must not jam on it),
    // 12 is acknowledged, 13 was never here.
    for (int reminder : {10, 11, 12, 13}) {
        // The answers name operations 100 to 103, none of which was ever queued here; the outcome
        // must not depend on finding the operation.
        const auto synced = program.sync(result(90 + reminder, reminder, "deleted"), snapshot(Json::array()));
        EXPECT_EQ(synced["conflictOutcome"], "deletion_won") << reminder;
    }
    const auto state = program.ok("main", "get_reminder_account_state", {{"accountId", kAccount}, {"accountEpoch", 1}});
    // No answer named operation 5, so it cannot have left the queue by being confirmed.
    EXPECT_TRUE(state["pendingOperations"].empty()) << "the snooze of a deleted reminder is dropped";
}

// A shown group, written as the program would have left it.
std::string state_with_group(std::int64_t deadline_ms) {
    Json account = {{"reminders",
                     {{uuid(10), service_reminder(10, "2026-01-02T08:59:10Z", "A")},
                      {uuid(11), service_reminder(11, "2026-01-02T08:59:20Z", "B")}}},
                    {"pendingOperations", Json::array()},
                    {"modificationRecords", Json::array()},
                    {"delivery",
                     {{"visible", {{{"reminderId", uuid(10)}, {"scheduleGeneration", 1}},
                                   {{"reminderId", uuid(11)}, {"scheduleGeneration", 1}}}},
                      {"autoDismissAtMs", deadline_ms}}},
                    {"tutorialHandoff", nullptr}};
    return Json{{"schemaVersion", 2}, {"accounts", {{kAccount, account}}}}.dump(2);
}

// The parse result is dereferenced without a check, so this is only for literals known to be
// readable times.
std::int64_t ms_at(const std::string& text) { return reminders::unix_millis(*reminders::parse_trigger_at(text)); }

TEST(ReminderActivation, AcknowledgesAnExpiredGroupOnTheUsersBehalf) {
    SyncProgram program;
    // The deadline is one second before the start at 09:00:00, so the group ran out while the
    // program was not running.
    program.write_state(state_with_group(ms_at("2026-01-02T08:59:59Z")));
    program.start("2026-01-02T09:00:00Z");
    const auto state = program.activate();
    EXPECT_TRUE(state["delivery"]["visible"].empty());
    EXPECT_TRUE(state["delivery"]["autoDismissAtMs"].is_null());
    // One acknowledgement for each reminder in the group, queued so that the service learns of
    // them too.
    ASSERT_EQ(state["pendingOperations"].size(), 2u);
    for (const auto& op : state["pendingOperations"]) {
        EXPECT_EQ(op["kind"], "acknowledge");
        // The operations carry the user as actor with no reference, although the program made them
        // itself.
        EXPECT_EQ(op["actor"], (Json{{"kind", "user"}, {"actorRef", nullptr}}));
        // The program makes up these ids, so the test can check their form but not their value.
        EXPECT_TRUE(reminders::is_uuid(op["operationId"].get<std::string>()));
    }
    // What is acknowledged is generation 1, the one that was shown; a later generation would still
    // be due.
    EXPECT_EQ(state["reminders"][uuid(10)]["acknowledgedScheduleGeneration"], 1);
    EXPECT_EQ(program.file()["accounts"][kAccount], state);
}

// The acknowledgements of a failed write are taken back whole: the next activation
// queues each once, and the group is still there to acknowledge.
TEST(ReminderActivation, AFailedWriteOfTheExpiredGroupLeavesNothingBehind) {
    SyncProgram program;
    const auto text = state_with_group(ms_at("2026-01-02T08:59:59Z"));
    program.write_state(text);
    program.start("2026-01-02T09:00:00Z");
    const auto tmp = program.state_path().string() + ".tmp";
    // A folder in the place of the temporary file makes the write fail, as in the commit test.
    std::filesystem::create_directory(tmp);
    EXPECT_FALSE(program.error("main", "activate_reminder_account", {{"accountId", kAccount}, {"accountEpoch", 1}}).empty());
    // The old file still has the visible group and its deadline, so even a restart at this point
    // could try again.
    EXPECT_EQ(program.file_text(), text);
    std::filesystem::remove(tmp);
    const auto state = program.activate();
    // Two and not four: had the first attempt's operations stayed in memory, this activation would
    // have added its own to them.
    EXPECT_EQ(state["pendingOperations"].size(), 2u);
    EXPECT_EQ(state["modificationRecords"].size(), 2u);
    EXPECT_TRUE(state["delivery"]["visible"].empty());
    EXPECT_EQ(program.file()["accounts"][kAccount], state);
}

TEST(ReminderActivation, LeavesAGroupWhoseDeadlineIsAheadUnwritten) {
    SyncProgram program;
    // Five minutes remain, so activation has nothing to acknowledge and no cause to write.
    const auto text = state_with_group(ms_at("2026-01-02T09:05:00Z"));
    program.write_state(text);
    program.start("2026-01-02T09:00:00Z");
    EXPECT_EQ(program.activate()["delivery"]["visible"].size(), 2u);
    EXPECT_EQ(program.file_text(), text);
}

// Adds the reminder window's answer to a group. act() hands back the raw reply, so a test can look
// at a success or a refusal.
struct ActionProgram : SyncProgram {
    driver::InvokeReply act(const Json& ops, const std::string& window = "reminder") {
        return call(window, "commit_reminder_delivery_action",
                    {{"accountId", kAccount}, {"accountEpoch", epoch}, {"operations", ops}, {"deferWindowRefresh", true}});
    }
    std::string refused(const Json& ops, const std::string& window = "reminder") {
        auto reply = act(ops, window);
        EXPECT_FALSE(reply.ok);
        // A string error is unwrapped, because dump() would put quotes around it and the
        // comparisons would fail.
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    }
};

TEST(ReminderDeliveryAction, TakesOnlyTheWholeGroupInOrderWithOneKind) {
    ActionProgram program;
    const auto text = state_with_group(ms_at("2026-01-02T09:05:00Z"));
    program.write_state(text);
    program.start("2026-01-02T09:00:00Z");
    // The deadline is ahead, so activation keeps the group visible for the checks that follow.
    program.activate();
    const auto at = std::string("2026-01-02T09:05:00Z");
    EXPECT_EQ(program.refused(Json::array()), "reminder delivery action requires at least one operation");
    EXPECT_EQ(program.refused(Json::array({member_operation("snooze", 1, 10, 1, at)}), "main"),
              "reminder delivery actions require the reminder window");
    // Both members are there but in the wrong order, which counts as a group the window is no
    // longer showing.
    EXPECT_EQ(program.refused({member_operation("snooze", 1, 11, 1, at), member_operation("snooze", 2, 10, 1, at)}),
              "reminder delivery group is stale");
    // One of the two shown reminders is missing; a group is answered whole or not at all.
    EXPECT_EQ(program.refused(Json::array({member_operation("snooze", 1, 10, 1, at)})), "reminder delivery group is stale");
    // The members and their order are right here, so the mixed kinds are the only thing left to
    // refuse.
    EXPECT_EQ(program.refused({member_operation("acknowledge", 1, 10, 1), member_operation("snooze", 2, 11, 1, at)}),
              "reminder delivery action must use one action kind");
    // Two deletes pass the single-kind rule and the group check, which leaves the kind itself as
    // the reason.
    Json del_a = {{"kind", "delete"}, {"operationId", uuid(1)}, {"reminderId", uuid(10)}, {"actor", reminder_testing::actor()}};
    Json del_b = del_a;
    del_b["operationId"] = uuid(2);
    del_b["reminderId"] = uuid(11);
    EXPECT_EQ(program.refused({del_a, del_b}), "reminder delivery action only accepts acknowledge or snooze");
    // Operation 1 is used for both reminders. A later retry could not tell which of the two had
    // been recorded.
    EXPECT_EQ(program.refused({member_operation("acknowledge", 1, 10, 1), member_operation("acknowledge", 1, 11, 1)}),
              "reminder delivery action repeats an operationId");
    auto missing_kind = member_operation("acknowledge", 2, 11, 1);
    // Without its tag the operation cannot be read at all, so the refusal comes from the argument
    // reader and names the argument.
    missing_kind.erase("kind");
    EXPECT_EQ(program.refused({member_operation("acknowledge", 1, 10, 1), missing_kind}),
              "invalid args `operations` for command `commit_reminder_delivery_action`: missing field `kind`");
    EXPECT_EQ(program.file_text(), text) << "no refusal writes";

    const Json snooze = {member_operation("snooze", 1, 10, 1, at), member_operation("snooze", 2, 11, 1, at)};
    auto done = program.act(snooze);
    ASSERT_TRUE(done.ok) << done.value.dump();
    EXPECT_TRUE(done.value["delivery"]["visible"].empty());
    // A snooze sets a new time and raises the generation from 1 to 2, so the reminder can fall due
    // again.
    EXPECT_EQ(done.value["reminders"][uuid(10)]["scheduleGeneration"], 2);
    EXPECT_EQ(done.value["pendingOperations"].size(), 2u);
    const auto written = program.file_text();
    // A retry after a lost answer is answered with the state, and writes nothing.
    auto retried = program.act(snooze);
    ASSERT_TRUE(retried.ok);
    EXPECT_EQ(retried.value, done.value);
    EXPECT_EQ(program.file_text(), written);
    // Operation 1 is on record and 3 is new, so this is neither a full repeat nor a fresh action,
    // and it is refused instead of being half applied.
    EXPECT_EQ(program.refused({member_operation("snooze", 1, 10, 1, at), member_operation("snooze", 3, 11, 1, at)}),
              "reminder delivery action was only partially recorded");
}

}  // namespace
