/*
 * Checks the starting values of the shared state, and that one poisoned lock does not take the
 * rest of the program down. The first test builds its state objects by hand; the other two start a
 * whole program in a driver::Harness and fetch the live state through try_state. They poison one
 * lock, then send a command or an exit request and look at the reply, the log or the exit code.
 * TempHome is declared before the harness, so it exists at start-up and outlives the program.
 */
#include "core/app_state.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "driver/harness.hpp"
#include "heartbeat/recorder.hpp"
#include "presentations/overlay_state.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;

TEST(AppState, StartsEveryPartAtItsInitialValue) {
    core::Settings settings;
    settings.pet_scale = 1.5;
    const auto now = runtime::Instant(std::chrono::seconds(42));
    core::AppState state(settings);

    EXPECT_EQ((*state.settings.lock())->pet_scale, 1.5);
    EXPECT_EQ((*state.settings_revision.lock())->revision, 0u);
    EXPECT_FALSE((*state.account_pet_cache.lock())->has_value());

    presentations::FullscreenOverlay fullscreen;
    auto overlay = fullscreen.state.lock();
    EXPECT_EQ((*overlay)->title, "A little pause?");
    EXPECT_EQ((*overlay)->description, "Take three deep breaths.");
    EXPECT_EQ((*overlay)->duration_seconds, 30u);
    EXPECT_EQ((*overlay)->mode, "scheduled");
    EXPECT_FALSE((*overlay)->is_showing);

    auto heartbeat = heartbeat::new_heartbeat_state(now);
    auto recorder = heartbeat->recorder.lock();
    // Version 4 UUID in lower case: the third group starts with 4 and the fourth with 8, 9, a or
    // b.
    EXPECT_TRUE(std::regex_match((*recorder)->usage_session_id,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ((*recorder)->next_sequence, 1u);
    EXPECT_EQ((*recorder)->last_mark, now);
    EXPECT_TRUE((*recorder)->pending_samples.empty());

    EXPECT_FALSE(state.quitting.load());
    EXPECT_FALSE(state.ask_available.load());

    // A second state built at the same instant must still get its own session id, so the id cannot
    // be derived from the time alone.
    auto other = heartbeat::new_heartbeat_state(now);
    EXPECT_NE((*other->recorder.lock())->usage_session_id, (*recorder)->usage_session_id);
}

TEST(AppState, APoisonedPartFailsItsCommandAndLeavesTheRestWorking) {
    testing_support::TempHome home;
    driver::Harness harness;
    harness.start();
    auto state = harness.app()->try_state<core::AppState>();
    ASSERT_NE(state, nullptr);
    state->wellness_lifecycle.poison();

    auto reply = harness.invoke("main", "get_wellness_system_state", base::Json::object());
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "poisoned lock: another task failed inside");
    // Poison stays with the one lock: settings can still be taken after the command has failed.
    EXPECT_TRUE(state->settings.lock().has_value());
}

TEST(AppState, APoisonedRecorderIsLoggedAndTheQuitPathStillEnds) {
    testing_support::TempHome home;
    testing_support::LogCapture log;
    driver::Harness harness;
    harness.start();
    harness.app()->try_state<heartbeat::HeartbeatState>()->recorder.poison();
    harness.request_exit(0);
    EXPECT_TRUE(log.contains("[app-heartbeat] recorder lock poisoned during quit"));
    // The exit code is read after two seconds have been advanced, which leaves the quit path time
    // to finish despite the poisoned recorder.
    harness.advance(2000ms);
    EXPECT_EQ(harness.exit_code(), 0);
}

}  // namespace
