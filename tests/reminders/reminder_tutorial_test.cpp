// The reminder tutorial's practice reminder, from the main page's start to the
// reminder window's acknowledgement.
#include <gtest/gtest.h>

#include "reminders/reminder_program.hpp"

namespace {

using base::Json;
using reminder_testing::kAccount;
using reminder_testing::ReminderProgram;

// The order of the calls carries this test: one practice goes from begun to prompted, scheduled,
// delivered and acknowledged, and the refusals checked on the way show a step rejected while its
// stage has not been reached.
TEST(ReminderTutorial, PracticeIsDeliveredOneSecondAfterThePromptAndAcknowledgedOnce) {
    ReminderProgram program;
    program.start("2026-01-02T09:00:00Z");
    // Nobody is signed in until activate() below, so the first start is refused and leaves no
    // practice behind.
    EXPECT_EQ(program.error("main", "begin_reminder_tutorial"), "sign in before starting Reminder Tutorial");
    program.activate();
    program.open_delivery();
    const auto id = program.ok("main", "begin_reminder_tutorial").get<std::string>();
    EXPECT_EQ(program.ok("main", "begin_reminder_tutorial"), id) << "a second start answers the same practice";
    EXPECT_EQ(program.error("pet", "submit_reminder_tutorial_prompt", {{"tutorialId", id}}),
              "open the Reminder Tutorial prompt first");
    // Opening the entry from the pet is what unlocks the prompt: the same submit was refused just
    // above and is accepted right after this call.
    EXPECT_EQ(program.ok("pet", "open_reminder_entry"), (Json{{"kind", "tutorial"}, {"tutorialId", id}}));
    EXPECT_TRUE(program.ok("pet", "submit_reminder_tutorial_prompt", {{"tutorialId", id}}).is_null());
    EXPECT_EQ(program.ok("main", "open_reminder_entry")["kind"], "tutorial-active");
    // The clock has not moved since the start at 09:00:00, so the one-second delay gives exactly
    // 09:00:01.
    EXPECT_EQ(program.ok("main", "get_reminder_timing_state")["nextTriggerAt"], "2026-01-02T09:00:01Z");
    EXPECT_EQ(program.error("reminder", "acknowledge_reminder_tutorial", {{"tutorialId", id}, {"deferWindowRefresh", false}}),
              "Reminder Tutorial delivery is no longer active");

    // 1100 ms passes the 1000 ms deadline with 100 ms to spare.
    program.advance_ms(1100);
    EXPECT_TRUE(program.reminder_window_visible());
    const auto presentation = program.ok("reminder", "get_reminder_delivery_presentation");
    EXPECT_TRUE(presentation["tutorial"].get<bool>());
    EXPECT_EQ(presentation["tutorialId"], id);
    EXPECT_TRUE(presentation["autoDismissAtMs"].is_null());
    ASSERT_EQ(presentation["reminders"].size(), 1u);
    EXPECT_EQ(presentation["reminders"][0]["content"], "Take a quick stretch!");
    // The reminder's id is derived from the tutorial id, so the test can compute it again instead
    // of reading it from somewhere.
    EXPECT_EQ(presentation["reminders"][0]["id"], reminders::reminder_name_uuid("reminder-tutorial:" + id));
    EXPECT_EQ(program.ok("main", "get_reminder_timing_state")["deliveryVisible"], true);
    EXPECT_FALSE(std::filesystem::exists(program.state_path())) << "the practice never reaches the state file";

    // Acknowledging the same id again answers null like the first time, not an error, but the
    // completed event must still have been sent only once.
    EXPECT_TRUE(program.ok("reminder", "acknowledge_reminder_tutorial", {{"tutorialId", id}, {"deferWindowRefresh", false}}).is_null());
    EXPECT_TRUE(program.ok("reminder", "acknowledge_reminder_tutorial", {{"tutorialId", id}, {"deferWindowRefresh", false}}).is_null());
    EXPECT_EQ(program.events("reminder://tutorial-practice-completed").size(), 1u);
    program.harness->settle();
    EXPECT_FALSE(program.reminder_window_visible());
    // An id that belongs to no practice here is answered with false, not with an error.
    EXPECT_EQ(program.ok("reminder", "finish_assistant_tutorial_reminder_exit", {{"tutorialId", "other"}}), false);
    EXPECT_NE(program.ok("main", "begin_reminder_tutorial"), id) << "after the practice a new one starts";
}

// With no practice begun the entry leads to the manager and carries a null tutorialId, and the
// other calls show which windows may ask for what.
TEST(ReminderTutorial, EntryOpensTheManagerWithoutAPractice) {
    ReminderProgram program;
    program.start();
    EXPECT_EQ(program.ok("pet", "open_reminder_entry"), (Json{{"kind", "manager"}, {"tutorialId", nullptr}}));
    EXPECT_EQ(program.events("reminder://open-manager").size(), 1u);
    EXPECT_EQ(program.error("reminder", "open_reminder_entry"), "Reminder can only be opened from main or pet");
    EXPECT_EQ(program.error("main", "set_reminder_daily_pet", {{"petId", "p"}, {"daily", true}}),
              "Daily pet state requires pet window");
    // activate() is never called here, so kAccount is not the signed-in account and the call is
    // refused on that ground.
    EXPECT_EQ(program.error("main", "mark_reminder_tutorial_opened", {{"accountId", kAccount}, {"runId", "r"}}),
              "Reminder account changed");
}

}  // namespace
