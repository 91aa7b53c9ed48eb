/*
 * Checks how the desktop overlays are brought in line with their flags, and how a failed attempt
 * is retried. Program starts a harness and puts recording hooks where the pet and reminder windows
 * would be, so a test can compare the order of calls. A reconcile call records the flag, refreshes
 * the reminder for Ask, then presents under the writer lock; on failure it answers the error and
 * schedules up to three retries. Tests cause failures by holding the writer lock, poisoning it or
 * changing presentation_answer, then move time with advance.
 */
#include "core/overlay_reconciliation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

#include "core/app_state.hpp"
#include "driver/harness.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

using core::DesktopOverlayKind;
using namespace std::chrono_literals;

// Compared with whole log lines, so it has to match the program's message exactly.
constexpr const char* kExhausted = "[desktop-overlays] visibility reconciliation retries exhausted";

// The program with counting hooks in place of the pet and reminder windows.
struct Program {
    // The hooks go in after start(), since they need a running app. Both capture this and write to
    // events under the mutex, because the program's main thread and the test thread both touch the
    // list. Clearing at the end drops whatever was recorded during set-up, so a test begins with
    // an empty list.
    Program() {
        harness = std::make_unique<driver::Harness>();
        harness->start();
        const auto app = *harness->app();
        core::set_pet_presentation_hook(app, [this](shell::App& a) {
            std::lock_guard guard(mutex);
            // A call on the wrong thread is recorded under another text, so a plain comparison
            // with "present" also checks the thread.
            events.push_back(a.on_main_thread() ? "present" : "present off the main thread");
            return presentation_answer;
        });
        core::set_reminder_refresh_hook(app, [this](shell::App&) {
            std::lock_guard guard(mutex);
            events.push_back("refresh");
        });
        clear_events();
    }

    // Runs the call on the main thread and blocks until its status arrives. The lambda captures
    // locals by reference, so the wait must come before this function returns. settle() then lets
    // follow-up work finish before the test looks at events or flags.
    base::Status reconcile(DesktopOverlayKind kind, bool value) {
        auto app = *harness->app();
        std::promise<base::Status> done;
        auto result = done.get_future();
        app.run_on_main_thread([&] { done.set_value(core::reconcile_desktop_overlays(app, kind, value)); });
        auto status = result.get();
        harness->settle();
        return status;
    }

    core::AppState& state() { return *harness->app()->try_state<core::AppState>(); }
    core::DesktopOverlayFlags flags() { return *state().desktop_overlay_flags.lock_ignoring_poison(); }
    // Hands over the recorded events and leaves the list empty, so a later check sees just what
    // happened since this one.
    std::vector<std::string> take_events() {
        std::lock_guard guard(mutex);
        return std::exchange(events, {});
    }
    void clear_events() { take_events(); }
    // The comparison yields 0 or 1, so the sum is the number of matching lines.
    int exhausted(const testing_support::LogCapture& logs) const {
        int count = 0;
        for (const auto& line : logs.lines()) count += line == kExhausted;
        return count;
    }

    testing_support::TempHome home;
    std::mutex mutex;
    std::vector<std::string> events;
    base::Status presentation_answer = base::ok();
    // Declared last and so destroyed first: the hooks use the mutex, the events and the answer
    // above, which must outlive the running program.
    std::unique_ptr<driver::Harness> harness;
};

TEST(OverlayReconciliation, KindsSetTheirFlagsAndOnlyAskRefreshesTheReminderFirst) {
    Program program;
    // For Ask the reminder is refreshed before the pet is presented; the two reminder kinds below
    // present without a refresh.
    ASSERT_TRUE(program.reconcile(DesktopOverlayKind::ask, true));
    EXPECT_EQ(program.take_events(), (std::vector<std::string>{"refresh", "present"}));
    ASSERT_TRUE(program.reconcile(DesktopOverlayKind::reminder_delivery, true));
    ASSERT_TRUE(program.reconcile(DesktopOverlayKind::reminder_pet, true));
    EXPECT_EQ(program.take_events(), (std::vector<std::string>{"present", "present"}));
    auto flags = program.flags();
    EXPECT_TRUE(flags.ask && flags.reminder_delivery && flags.reminder_pet);

    // The value does not matter for clearing, and the Ask flag stays.
    ASSERT_TRUE(program.reconcile(DesktopOverlayKind::clear_reminders, true));
    flags = program.flags();
    EXPECT_TRUE(flags.ask);
    EXPECT_FALSE(flags.reminder_delivery || flags.reminder_pet);

    ASSERT_TRUE(program.reconcile(DesktopOverlayKind::ask, false));
    EXPECT_FALSE(program.flags().ask);
    EXPECT_EQ(program.state().desktop_overlay_flags.is_poisoned(), false);
}

TEST(OverlayReconciliation, BusyWriterIsRetriedAfter100And250And1000Milliseconds) {
    Program program;
    testing_support::LogCapture logs;
    // Held by the test itself, so the step on the main thread finds the writer taken. It answers
    // "busy" at once instead of waiting, which would block reconcile() for good.
    auto held = program.state().desktop_overlay_writer.lock();

    auto first = program.reconcile(DesktopOverlayKind::reminder_pet, true);
    EXPECT_EQ(first.error(), "desktop overlay writer busy");
    EXPECT_TRUE(program.flags().reminder_pet) << "the flag is recorded even though the step failed";

    // The delays count from the previous attempt: retries fall at 100 ms, 350 ms (100 + 250) and
    // 1350 ms (350 + 1000). The steps here stop one millisecond short of a retry and then cross
    // it, so a wrong delay shows up on either side.
    program.harness->advance(99ms);
    EXPECT_TRUE(program.take_events().empty());
    program.harness->advance(1ms);  // first retry at 100 ms: still busy
    program.harness->advance(249ms);
    held.reset();  // the other presentation change ends before the second retry
    EXPECT_TRUE(program.take_events().empty());
    program.harness->advance(1ms);  // second retry at 350 ms
    EXPECT_EQ(program.take_events(), std::vector<std::string>{"present"}) << "retries run on the main thread";
    program.harness->advance(5s);
    EXPECT_TRUE(program.take_events().empty()) << "a success ends the schedule";
    EXPECT_EQ(program.exhausted(logs), 0);
}

TEST(OverlayReconciliation, AWriterHeldThroughEveryRetryLogsOnceAfterTheFourthFailure) {
    Program program;
    testing_support::LogCapture logs;
    auto held = program.state().desktop_overlay_writer.lock();

    EXPECT_FALSE(program.reconcile(DesktopOverlayKind::ask, true));
    // 1349 ms is one short of 100 + 250 + 1000, so the third retry has not run yet. The next
    // millisecond brings the fourth failure and the log line.
    program.harness->advance(1349ms);
    EXPECT_EQ(program.exhausted(logs), 0);
    program.harness->advance(1ms);
    EXPECT_EQ(program.exhausted(logs), 1);
    program.harness->advance(10s);
    EXPECT_EQ(program.exhausted(logs), 1);
    // One refresh for four attempts: the refresh belongs to the reconcile call and is not repeated
    // by the retries.
    EXPECT_EQ(program.take_events(), std::vector<std::string>{"refresh"}) << "never presented while held";
}

TEST(OverlayReconciliation, PoisonAndPresentationErrorsAreAnsweredAndRetriedAlike) {
    {
        Program program;
        testing_support::LogCapture logs;
        program.state().desktop_overlay_writer.poison();
        EXPECT_EQ(program.reconcile(DesktopOverlayKind::reminder_delivery, true).error(),
                  "desktop overlay writer poisoned");
        // Two seconds cover the whole schedule, which ends at 1350 ms. Poison does not clear by
        // itself, so the retries fail too and the presentation hook is never reached.
        program.harness->advance(2s);
        EXPECT_EQ(program.exhausted(logs), 1);
        EXPECT_TRUE(program.take_events().empty());
    }
    {
        // A new Program and LogCapture, so the exhausted count starts again from zero.
        Program program;
        testing_support::LogCapture logs;
        program.presentation_answer = base::fail("pet window not found");
        EXPECT_EQ(program.reconcile(DesktopOverlayKind::reminder_delivery, true).error(), "pet window not found");
        program.harness->advance(2s);
        EXPECT_EQ(program.take_events().size(), 4u) << "the first step and three retries";
        EXPECT_EQ(program.exhausted(logs), 1);
    }
}

TEST(OverlayReconciliation, RetriesUseTheFlagsAsTheyAreThen) {
    Program program;
    std::vector<bool> seen;
    // Replaces the hook from Program with one that notes the Ask flag at the moment of
    // presentation.
    core::set_pet_presentation_hook(*program.harness->app(), [&](shell::App& app) {
        seen.push_back(app.try_state<core::AppState>()->desktop_overlay_flags.lock_ignoring_poison()->ask);
        return base::ok();
    });
    auto held = program.state().desktop_overlay_writer.lock();
    EXPECT_FALSE(program.reconcile(DesktopOverlayKind::ask, true));
    held.reset();
    // Changes the flag without reconciling, so nothing but the pending retry can present. That
    // retry must see false, not the true it was scheduled with, and the single entry in seen shows
    // that the failed first attempt did not present.
    core::set_desktop_overlay_flag(program.state(), DesktopOverlayKind::ask, false);
    program.harness->advance(100ms);
    EXPECT_EQ(seen, std::vector<bool>{false});
}

TEST(OverlayReconciliation, StepFromAnotherThreadWaitsForTheMainThread) {
    Program program;
    auto app = *program.harness->app();
    // Called from the test thread, yet the hook must record plain "present", and must have done so
    // by the time the call returns. No "refresh" appears, since the step covers the presentation
    // alone.
    EXPECT_TRUE(core::desktop_overlay_reconciliation_step(app));
    EXPECT_EQ(program.take_events(), std::vector<std::string>{"present"});
}

}  // namespace
