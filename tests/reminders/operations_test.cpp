/*
 * Pins down how a reminder operation is checked and how it changes an account. Validation looks at
 * the operation alone and answers with the text of the first failing check. Applying works in
 * place on an account, given prior reminders and the current time, and returns whether the
 * operation took effect. The apply tests follow the reminder's schedule generation, the group
 * shown for delivery and the modification records together, because a refused operation can still
 * change the shown group.
 */
#include "reminders/operations.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace {

using namespace reminders;

const std::string kOp = "6fa459ea-ee8a-4ca4-894e-db77e160355e";
const std::string kId = "7fa459ea-ee8a-4ca4-894e-db77e160355e";
const std::string kNow = "2026-01-02T09:00:00Z";
const ReminderModificationActor kUser{"user", std::nullopt};

// Starts with "u" as its update time, which differs from kNow, so the table can tell that an
// applied operation wrote the new time.
Reminder reminder(std::uint64_t generation, std::optional<std::uint64_t> acknowledged = std::nullopt) {
    return Reminder{kId, "Stretch", "2026-01-02T10:00:00Z", generation, acknowledged, {"ask", {}, {}}, "c", "u"};
}

// An account holding the reminder (when given), shown at generation `shown`.
ReminderAccountState account_with(std::optional<Reminder> held, std::optional<std::uint64_t> shown) {
    ReminderAccountState account;
    if (held) account.reminders[kId] = *held;
    if (shown) {
        // The second member belongs to another reminder and must survive each case. A shown group
        // therefore counts 2 when the tested member stayed and 1 when it was dropped.
        account.delivery.visible = {{kId, *shown}, {"other", 1}};
        account.delivery.auto_dismiss_at_ms = 99;
    }
    return account;
}

struct ApplyCase {
    // Also becomes the test's name suffix through the generator lambda, so it must be unique in
    // the table and free of spaces.
    std::string name;
    ReminderAccountState before;
    ReminderOperation operation;
    bool applied;
    std::optional<std::uint64_t> generation;    // of the reminder afterwards; none: gone
    std::optional<std::uint64_t> acknowledged;  // afterwards
    std::size_t visible_after;                  // members left in the shown group
};

// googletest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

class ApplyTable : public testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyTable, ChangesTheAccountAsTheTableSays) {
    const auto& c = GetParam();
    // The parameter is shared and const, while applying edits the account in place, hence the
    // copy.
    auto account = c.before;
    // The account's own map doubles as the prior reminders, so a create for an absent id finds
    // nothing to restore and starts at generation 1.
    const bool applied = apply_reminder_operation(account, c.operation, account.reminders, kNow);
    EXPECT_EQ(applied, c.applied);
    auto found = account.reminders.find(kId);
    if (c.generation) {
        // Fatal on purpose, because the next lines dereference the iterator.
        ASSERT_NE(found, account.reminders.end());
        EXPECT_EQ(found->second.schedule_generation, *c.generation);
        EXPECT_EQ(found->second.acknowledged_schedule_generation, c.acknowledged);
        // A refused operation promises nothing about the update time here, so it is compared only
        // after success.
        if (applied) {
            EXPECT_EQ(found->second.updated_at, kNow);
        }
    } else {
        EXPECT_EQ(found, account.reminders.end());
    }
    EXPECT_EQ(account.delivery.visible.size(), c.visible_after);
    // Only an applied operation leaves a record; a pending queue is never touched here.
    EXPECT_EQ(account.modification_records.size(), applied ? 1u : 0u);
    EXPECT_TRUE(account.pending_operations.empty());
}

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// A schedule counts as changed when the time text differs: 11:00+01:00 is the same instant as
// 10:00Z, yet generation 2 becomes 3, the acknowledgement is cleared and the shown member goes.
// Acknowledge and snooze name the generation they were based on. Base 2 against current 3 is
// refused, but the member shown at 2 is still dropped. Snoozing at the largest generation stays
// there instead of wrapping to 0. Delete drops the member whatever generation it was shown at,
// even when the reminder is absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyTable,
    testing::Values(
        ApplyCase{"CreateNew", account_with({}, {}),
                  CreateReminderOperation{kOp, kId, kUser, "c", "2026-01-02T10:00:00Z", {"ask", {}, {}}, true}, true, 1,
                  1, 0},
        ApplyCase{"CreateOverExistingIsNotApplied", account_with(reminder(3, 3), {}),
                  CreateReminderOperation{kOp, kId, kUser, "c", "2026-01-02T10:00:00Z", {"ask", {}, {}}, {}}, false, 3,
                  3, 0},
        ApplyCase{"EditSameTimeKeepsSchedule", account_with(reminder(2, 2), 2),
                  EditReminderOperation{kOp, kId, kUser, "new", "2026-01-02T10:00:00Z"}, true, 2, 2, 2},
        ApplyCase{"EditSameInstantOtherTextIsANewSchedule", account_with(reminder(2, 2), 2),
                  EditReminderOperation{kOp, kId, kUser, {}, "2026-01-02T11:00:00+01:00"}, true, 3, {}, 1},
        ApplyCase{"EditAbsent", account_with({}, {}), EditReminderOperation{kOp, kId, kUser, "c", {}}, false, {}, {},
                  0},
        ApplyCase{"AcknowledgeCurrent", account_with(reminder(2), 2), ScheduleReminderOperation{kOp, kId, kUser, 2},
                  true, 2, 2, 1},
        ApplyCase{"AcknowledgeStaleDropsItsMember", account_with(reminder(3), 2),
                  ScheduleReminderOperation{kOp, kId, kUser, 2}, false, 3, {}, 1},
        ApplyCase{"SnoozeAcknowledgedIsNotApplied", account_with(reminder(2, 2), {}),
                  SnoozeReminderOperation{kOp, kId, kUser, 2, "2026-01-02T10:05:00Z"}, false, 2, 2, 0},
        ApplyCase{"SnoozeMovesTheSchedule", account_with(reminder(2, 1), 2),
                  SnoozeReminderOperation{kOp, kId, kUser, 2, "2026-01-02T10:05:00Z"}, true, 3, {}, 1},
        ApplyCase{"SnoozeSaturates", account_with(reminder(kMax), {}),
                  SnoozeReminderOperation{kOp, kId, kUser, kMax, "2026-01-02T10:05:00Z"}, true, kMax, {}, 0},
        ApplyCase{"DeleteRemovesAndDropsEveryMember", account_with(reminder(2), 1),
                  DeleteReminderOperation{kOp, kId, kUser}, true, {}, {}, 1},
        ApplyCase{"DeleteAbsentStillDropsMembers", account_with({}, 5), DeleteReminderOperation{kOp, kId, kUser}, false,
                  {}, {}, 1}),
    [](const testing::TestParamInfo<ApplyCase>& case_info) { return case_info.param.name; });

TEST(ApplyReminderOperation, AnEmptiedGroupLosesItsDeadlineAndARecordIsNeverRepeated) {
    ReminderAccountState account;
    account.reminders[kId] = reminder(1);
    // The only member this time, so acknowledging it empties the group and must clear the deadline
    // as well.
    account.delivery.visible = {{kId, 1}};
    account.delivery.auto_dismiss_at_ms = 5;
    const ReminderOperation ack = ScheduleReminderOperation{kOp, kId, kUser, 1};
    EXPECT_TRUE(apply_reminder_operation(account, ack, account.reminders, kNow));
    EXPECT_TRUE(account.delivery.visible.empty());
    EXPECT_FALSE(account.delivery.auto_dismiss_at_ms);
    ASSERT_EQ(account.modification_records.size(), 1u);
    EXPECT_EQ(account.modification_records[0].result->acknowledged_schedule_generation, 1u);
    // Reuses the operation id of the acknowledgement. The edit takes effect, but no second record
    // is added for that id.
    const ReminderOperation again = EditReminderOperation{kOp, kId, kUser, "x", {}};
    EXPECT_TRUE(apply_reminder_operation(account, again, account.reminders, kNow));
    EXPECT_EQ(account.modification_records.size(), 1u) << "one record per operationId";
    // Takes kId as a fresh operation id. With kOp again no record would be added, and the last one
    // would still be the acknowledgement, which has a result.
    const ReminderOperation del = DeleteReminderOperation{kId, kId, kUser};
    apply_reminder_operation(account, del, account.reminders, kNow);
    EXPECT_FALSE(account.modification_records.back().result) << "a deletion records no revision";
}

TEST(ApplyReminderOperation, ACreateRestoresThePriorReminderUnchanged) {
    ReminderAccountState account;
    // The reminder exists only in the prior map, not in the account, so the create has to take it
    // from there.
    std::map<std::string, Reminder> prior{{kId, reminder(4, 4)}};
    const ReminderOperation create =
        CreateReminderOperation{kOp, kId, kUser, "fresh", "2026-01-02T12:00:00Z", {"ask", {}, {}}, {}};
    EXPECT_TRUE(apply_reminder_operation(account, create, prior, kNow));
    // Generation 4, its acknowledgement, the old content and even the update time "u" come back;
    // "fresh" and 12:00 from the operation are ignored.
    EXPECT_EQ(account.reminders.at(kId), reminder(4, 4));
}

struct ValidationCase {
    std::string name;
    ReminderOperation operation;
    std::string error;  // empty: valid
};

void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }

class Validation : public testing::TestWithParam<ValidationCase> {};

// Several cases hold more than one fault to fix the order of checks: operation id, reminder id and
// actor come before the operation's own fields. A create then checks content before time and time
// before source.
TEST_P(Validation, AnswersTheFirstFailingCheck) {
    const auto& c = GetParam();
    auto checked = validate_reminder_operation(c.operation);
    if (c.error.empty()) {
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // asked of a successful result.
        EXPECT_TRUE(checked) << checked.error();
    } else {
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), c.error);
    }
}

const ReminderSource kSource{"quick_create", {}, {}};

// Kinds are compared with case, so "User" and "Ask" are refused. Blank means white space beyond
// ASCII too: U+3000 alone is no content. The actorRef limit is inclusive, 512 bytes pass and 513
// do not. A zero base generation is reported before a bad snooze time.
INSTANTIATE_TEST_SUITE_P(
    Cases, Validation,
    testing::Values(
        ValidationCase{"ValidCreate", CreateReminderOperation{kOp, kId, kUser, "c", "2026-01-02T10:00:00Z", kSource, {}}, ""},
        ValidationCase{"OperationIdNotUuid", DeleteReminderOperation{"x", "y", {"robot", {}}}, "operationId must be a UUID"},
        ValidationCase{"ReminderIdNotUuid", DeleteReminderOperation{kOp, "y", {"robot", {}}}, "reminderId must be a UUID"},
        ValidationCase{"ActorKind", DeleteReminderOperation{kOp, kId, {"User", {}}},
                       "unsupported reminder modification actor kind"},
        ValidationCase{"ActorRefBlank", DeleteReminderOperation{kOp, kId, {"ai", "  "}},
                       "actorRef must contain between 1 and 512 bytes"},
        ValidationCase{"ActorRef512", DeleteReminderOperation{kOp, kId, {"ai", std::string(512, 'a')}}, ""},
        ValidationCase{"ActorRef513", DeleteReminderOperation{kOp, kId, {"ai", std::string(513, 'a')}},
                       "actorRef must contain between 1 and 512 bytes"},
        ValidationCase{"CreateBlankContent",
                       CreateReminderOperation{kOp, kId, kUser, "\u3000", "bad", kSource, {}},
                       "reminder content is required"},
        ValidationCase{"CreateBadTime", CreateReminderOperation{kOp, kId, kUser, "c", "tomorrow", {"x", {}, {}}, {}},
                       "invalid triggerAt"},
        ValidationCase{"CreateSourceKind",
                       CreateReminderOperation{kOp, kId, kUser, "c", "2026-01-02T10:00:00Z", {"Ask", {}, {}}, {}},
                       "unsupported reminder source kind"},
        ValidationCase{"CreateOriginPet",
                       CreateReminderOperation{kOp, kId, kUser, "c", "2026-01-02T10:00:00Z", {"ask", {}, "pet"}, {}},
                       "originPetId must be a UUID"},
        ValidationCase{"EditNothing", EditReminderOperation{kOp, kId, kUser, {}, {}},
                       "edit must change content or triggerAt"},
        ValidationCase{"EditBlank", EditReminderOperation{kOp, kId, kUser, "   ", {}}, "reminder content is required"},
        ValidationCase{"AcknowledgeZero", ScheduleReminderOperation{kOp, kId, kUser, 0},
                       "baseScheduleGeneration must be positive"},
        ValidationCase{"SnoozeZeroBeforeTime", SnoozeReminderOperation{kOp, kId, kUser, 0, "bad"},
                       "baseScheduleGeneration must be positive"},
        ValidationCase{"SnoozeBadTime", SnoozeReminderOperation{kOp, kId, kUser, 1, "bad"}, "invalid triggerAt"}),
    [](const testing::TestParamInfo<ValidationCase>& case_info) { return case_info.param.name; });

}  // namespace
