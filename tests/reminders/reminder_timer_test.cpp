// The due-time timer on the manual clock: minute groups, a late wake-up, a change
// of the wall clock, a locked workstation, and the reminder window that follows.
#include <gtest/gtest.h>

#include "reminders/reminder_program.hpp"
#include "system/system_events.hpp"

namespace {

using base::Json;
using reminder_testing::create_operation;
using reminder_testing::kAccount;
using reminder_testing::member_operation;
using reminder_testing::ReminderProgram;
using reminder_testing::uuid;

struct TimerProgram : ReminderProgram {
    // The usual opening for these tests: clock, account, then delivery. A test about the gate
    // itself calls the steps on its own, because the order then matters.
    void begin(const std::string& wall) {
        start(wall);
        activate();
        open_delivery();
    }
    Json timing() { return ok("main", "get_reminder_timing_state"); }
    std::vector<std::string> shown() {
        // Nothing is written before the first commit, so a missing file means that no group was
        // ever shown.
        if (!std::filesystem::exists(state_path())) return {};
        return visible_ids();
    }
};

TEST(ReminderTimer, AMinuteBoundaryStartsANewGroupAndTheOldOneIsNotShownAgain) {
    TimerProgram program;
    program.begin("2026-01-02T09:00:58Z");
    program.commit(create_operation(1, 10, "2026-01-02T09:00:59Z"));
    // The offset form is 09:01:00Z, two seconds after the start but in the next minute.
    program.commit(create_operation(2, 11, "2026-01-02T10:01:00+01:00"));
    EXPECT_EQ(program.timing(), (Json{{"nextTriggerAt", "2026-01-02T09:00:59Z"}, {"deliveryVisible", false}}));
    // The clock now stands at 09:00:59.1, past the first trigger and short of the second.
    program.advance_ms(1100);
    EXPECT_EQ(program.shown(), std::vector<std::string>{uuid(10)});
    EXPECT_TRUE(program.reminder_window_visible());
    EXPECT_EQ(program.timing()["nextTriggerAt"], "2026-01-02T10:01:00+01:00") << "written in its own offset";
    // At 09:01:00.1 the minute has changed, so reminder 11 does not join reminder 10 but takes its
    // place.
    program.advance_ms(1000);
    EXPECT_EQ(program.shown(), std::vector<std::string>{uuid(11)}) << "a later minute replaces the group";
    const auto state = program.ok("main", "get_reminder_account_state", {{"accountId", kAccount}, {"accountEpoch", 1}});
    EXPECT_TRUE(state["reminders"][uuid(10)]["acknowledgedScheduleGeneration"].is_null()) << "replaced, not acknowledged";
    // Reminder 10 is still unacknowledged and long due. Three more seconds show that being due is
    // not enough to be shown a second time.
    program.advance_ms(3000);
    EXPECT_EQ(program.shown(), std::vector<std::string>{uuid(11)});
    // Both triggers have passed, so there is nothing left to wait for, although neither reminder
    // was answered.
    EXPECT_TRUE(program.timing()["nextTriggerAt"].is_null());
}

TEST(ReminderTimer, RemindersOfOneMinuteJoinTheShownGroupInTriggerOrder) {
    TimerProgram program;
    program.begin("2026-01-02T09:00:09Z");
    // The commits come in the order 12, 11, 10, which differs from the expected order, so the
    // group cannot simply follow the queue.
    program.commit(create_operation(1, 12, "2026-01-02T09:00:11Z"));
    program.commit(create_operation(2, 11, "2026-01-02T09:00:10Z"));
    program.commit(create_operation(3, 10, "2026-01-02T09:00:11Z"));
    program.advance_ms(1100);
    EXPECT_EQ(program.shown(), std::vector<std::string>{uuid(11)});
    // At 09:00:11.1 two more reminders of the same minute are due and join the one already shown.
    program.advance_ms(1000);
    EXPECT_EQ(program.shown(), (std::vector<std::string>{uuid(11), uuid(10), uuid(12)}))
        << "same instant: by id as bytes";
    const auto deadline = program.file()["accounts"][kAccount]["delivery"]["autoDismissAtMs"].get<std::int64_t>();
    const auto second_delivery = reminders::unix_millis(*reminders::parse_trigger_at("2026-01-02T09:00:11Z"));
    EXPECT_GE(deadline, second_delivery + 600000) << "the join moves the deadline";
    // The clock stopped at 09:00:11.100, so the second delivery, and the deadline counted from it,
    // can lie less than 100 ms after the trigger.
    EXPECT_LT(deadline, second_delivery + 600000 + 100);
    const auto presented = program.events("reminder://delivery-changed", "reminder");
    // An assertion, because back() on an empty list would be undefined.
    ASSERT_FALSE(presented.empty());
    const auto last = Json::parse(presented.back());
    // The event carries the whole group and not just the newcomers, so the page can draw from the
    // latest event alone.
    EXPECT_EQ(last["reminders"].size(), 3u);
    EXPECT_EQ(last["accountId"], kAccount);
    EXPECT_FALSE(last["tutorial"].get<bool>());
}

TEST(ReminderTimer, AReminderThatFellDueDuringALateDeliveryIsStillDelivered) {
    TimerProgram program;
    program.begin("2026-01-02T09:00:58.500Z");
    program.commit(create_operation(1, 10, "2026-01-02T09:00:59Z"));
    program.commit(create_operation(2, 11, "2026-01-02T09:01:00.500Z"));
    // The machine stalls: when the timer wakes for the first trigger, the second
    // one (next minute) has passed too.
    program.set_wall("2026-01-02T09:01:01Z");
    program.advance_ms(600);
    // Both are due in the same wake-up and belong to different minutes, so the later minute is the
    // one left showing.
    EXPECT_EQ(program.shown(), std::vector<std::string>{uuid(11)});
    // Held in a local so that the reference below points into a document that outlives the
    // statement.
    const auto file = program.file();
    const auto& records = file["accounts"][kAccount];
    EXPECT_TRUE(records["reminders"][uuid(10)]["acknowledgedScheduleGeneration"].is_null());
}

TEST(ReminderTimer, ADeliveryWhoseWriteFailsShowsNothing) {
    TimerProgram program;
    program.begin("2026-01-02T09:00:00Z");
    program.commit(create_operation(1, 10, "2026-01-02T09:00:01Z"));
    const auto before = program.file_text();
    // The delivery has to be saved before it is shown, so blocking the temporary file blocks the
    // card as well.
    std::filesystem::create_directory(program.state_path().string() + ".tmp");
    program.advance_ms(1100);
    EXPECT_EQ(program.file_text(), before);
    EXPECT_FALSE(program.timing()["deliveryVisible"].get<bool>()) << "the store keeps what the file has";
    // The state in memory is checked as well as the file; a group visible in just one of them
    // would be lost or shown twice after a restart.
    EXPECT_TRUE(program.ok("main", "get_reminder_account_state", {{"accountId", kAccount}, {"accountEpoch", 1}})
                    ["delivery"]["visible"]
                        .empty());
}

TEST(ReminderTimer, FollowsAChangeOfTheWallClockWithinASecond) {
    TimerProgram program;
    program.begin("2026-01-02T09:00:00Z");
    program.commit(create_operation(1, 10, "2026-01-02T10:00:00Z"));
    program.advance_ms(2000);
    EXPECT_TRUE(program.shown().empty());
    // The clock jumps almost an hour, to half a second before the trigger. A timer sleeping for
    // the hour it computed at 09:00 would miss this.
    program.set_wall("2026-01-02T09:59:59.500Z");
    // Ends at 10:00:00.7, so the timer must have looked at the wall clock again within the 1.2
    // seconds.
    program.advance_ms(1200);
    EXPECT_EQ(program.shown(), std::vector<std::string>{uuid(10)});
}

TEST(ReminderTimer, DoesNotDeliverLaterWhatFellDueWhileLockedOrUnavailable) {
    TimerProgram program;
    // begin() is not used, because delivery has to stay closed while the first reminder falls due.
    program.start("2026-01-02T09:00:00Z");
    program.activate();
    program.commit(create_operation(1, 10, "2026-01-02T09:00:01Z"));
    program.commit(create_operation(2, 11, "2026-01-02T09:00:05Z"));
    program.commit(create_operation(3, 12, "2026-01-02T09:00:08Z"));
    // Ask is not available yet: nothing is delivered, not even afterwards.
    program.advance_ms(2000);
    // Delivery opens at 09:00:02, a second after reminder 10 was due; the half second that follows
    // gives the timer time to show it wrongly.
    program.open_delivery();
    program.advance_ms(500);
    EXPECT_TRUE(program.shown().empty());
    auto app = program.app();
    // Locked at 09:00:02.5. The four seconds below carry the clock over the 09:00:05 trigger.
    system_integration::handle_display_or_power_change(app, system_integration::SystemLifecycleChange::Lock);
    program.harness->settle();
    program.advance_ms(4000);
    system_integration::handle_display_or_power_change(app, system_integration::SystemLifecycleChange::Unlock);
    program.harness->settle();
    // Runs from 09:00:06.5 to 09:00:07.5, long enough for a delivery held back during the lock to
    // show up.
    program.advance_ms(1000);
    EXPECT_TRUE(program.shown().empty()) << "the 09:00:05 reminder fell due while locked";
    EXPECT_EQ(program.timing()["nextTriggerAt"], "2026-01-02T09:00:08Z");
    program.advance_ms(2000);
    // A reminder due after the unlock is delivered as usual, so the earlier silence was the lock
    // and not a stopped timer.
    EXPECT_EQ(program.shown(), std::vector<std::string>{uuid(12)});
}

// Centuries ahead the wait is the usual longest one: the timer wakes about once a
// second, not every millisecond.
TEST(ReminderTimer, AFarReminderWaitsTheLongestWait) {
    // The second text lies beyond the year 9999 in UTC: adding 23:59 to the last instant of that
    // year gives the evening of the first day of the year 10000. The wait must not overflow for
    // it.
    for (const std::string far : {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59.999999999-23:59"}) {
        SCOPED_TRACE(far);
        TimerProgram program;
        program.begin("2026-01-02T09:00:00Z");
        program.commit(create_operation(1, 10, far));
        EXPECT_EQ(program.timing()["nextTriggerAt"], far);
        auto& clock = program.harness->clock();
        // The start and the commit fire timers too, so the count is taken as a difference.
        const auto fired_before = clock.fired_timers();
        program.advance_ms(10'000);
        // Ten seconds at about one wake-up a second come to roughly ten; the bound of 100 leaves
        // room for other timers and is still far below one every millisecond.
        EXPECT_LT(clock.fired_timers() - fired_before, 100u) << "a spinning timer fires thousands of times";
        EXPECT_TRUE(program.shown().empty());
    }
}

TEST(ReminderTimer, DeliversOnlyToTheAccountSignedInHere) {
    TimerProgram program;
    program.start("2026-01-02T09:00:00Z");
    program.activate();
    // Delivery is open for another account than the one active in the store, so the reminder falls
    // due without being shown.
    program.open_delivery("someone-else");
    program.commit(create_operation(1, 10, "2026-01-02T09:00:01Z"));
    program.advance_ms(1500);
    EXPECT_TRUE(program.shown().empty());
    EXPECT_EQ(program.error("reminder", "get_reminder_timing_state"), "reminder timing requires main or pet window");
}

TEST(ReminderWindow, ShowsTheGroupAndHidesOnceTheUserAnswers) {
    TimerProgram program;
    program.begin("2026-01-02T09:00:00Z");
    EXPECT_FALSE(program.reminder_window_visible());
    program.commit(create_operation(1, 10, "2026-01-02T09:00:01Z", "Drink water"));
    program.advance_ms(1100);
    ASSERT_TRUE(program.reminder_window_visible());
    auto presentation = program.ok("reminder", "get_reminder_delivery_presentation");
    EXPECT_EQ(presentation["reminders"][0]["content"], "Drink water");
    EXPECT_TRUE(presentation["petArtwork"].is_null()) << "no daily pet reported";
    EXPECT_EQ(program.timing()["deliveryVisible"], true);
    const auto snapshot = program.harness->desktop().window_snapshot("reminder");
    EXPECT_TRUE(snapshot->always_on_top);
    // The card stays above other windows but does not take the keyboard from what the user is
    // typing in.
    EXPECT_FALSE(snapshot->focusable);
    program.ok("reminder", "resize_reminder_window", {{"height", 120.2}});
    // 120.2 becomes 121: the height is rounded up, as rounding down would cut off the last part of
    // the content.
    EXPECT_EQ(program.harness->desktop().window_snapshot("reminder")->size.height, 121u);
    // Values below and above the allowed range. 0.5 is refused even though rounding up would have
    // made it 1.
    for (const Json& height : {Json(0), Json(398.5), Json(0.5)}) {
        EXPECT_EQ(program.error("reminder", "resize_reminder_window", {{"height", height}}),
                  "invalid reminder content height");
    }
    EXPECT_EQ(program.error("main", "resize_reminder_window", {{"height", 100}}),
              "reminder resize requires reminder window");

    // deferWindowRefresh makes the commit save the answer without touching the window, so the page
    // can finish its animation and then ask for the refresh itself.
    auto answered = program.call("reminder", "commit_reminder_delivery_action",
                                 {{"accountId", kAccount}, {"accountEpoch", 1},
                                  {"operations", Json::array({member_operation("acknowledge", 2, 10, 1)})},
                                  {"deferWindowRefresh", true}});
    ASSERT_TRUE(answered.ok) << answered.value.dump();
    // Lets pending window work finish first; otherwise a hide still on its way would go unnoticed
    // by the next check.
    program.harness->settle();
    EXPECT_TRUE(program.reminder_window_visible()) << "the page refreshes when its leave animation ends";
    // The group is empty now, so the refresh answers null, and it is this call that puts the
    // window away.
    EXPECT_TRUE(program.ok("reminder", "refresh_reminder_delivery_presentation").is_null());
    program.harness->settle();
    EXPECT_FALSE(program.reminder_window_visible());
    EXPECT_EQ(program.timing()["deliveryVisible"], false);
}

// The card polls every second for as long as the program runs: with nothing to show
// and everything put away the poll costs no window work and no event; while a card
// shows, or when the window is out of step, it refreshes.
TEST(ReminderWindow, ThePollRefreshesOnlyWhatIsShownOrOutOfStep) {
    TimerProgram program;
    program.begin("2026-01-02T09:00:00Z");
    // Counts the events sent to the reminder window so far; the test compares differences and not
    // totals.
    auto announcements = [&] { return program.events("reminder://delivery-changed", "reminder").size(); };
    auto poll = [&] {
        auto answer = program.ok("reminder", "refresh_reminder_delivery_presentation");
        program.harness->settle();
        return answer;
    };
    // One poll before the count is taken, so that anything left over from start-up is not charged
    // to the idle polls.
    poll();
    const auto idle = announcements();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(poll().is_null());
    EXPECT_EQ(announcements(), idle);

    // A window shown with nothing to show is put away by the next poll.
    auto app = program.app();
    // The window is shown behind the reminder code's back. The call goes through the main thread,
    // and settle() runs it while the captured app is still in scope.
    app.run_on_main_thread([&] { (void)app.get_window("reminder")->show(); });
    program.harness->settle();
    ASSERT_TRUE(program.reminder_window_visible());
    poll();
    EXPECT_FALSE(program.reminder_window_visible());

    program.commit(create_operation(1, 10, "2026-01-02T09:00:01Z", "Drink water"));
    program.advance_ms(1100);
    ASSERT_TRUE(program.reminder_window_visible());
    // Taken after the delivery, whose own events must not be mistaken for those of the two polls.
    const auto shown = announcements();
    poll();
    poll();
    EXPECT_EQ(announcements(), shown + 2) << "every poll refreshes a shown card";
}

}  // namespace
