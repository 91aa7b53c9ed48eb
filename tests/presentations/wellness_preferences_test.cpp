#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/app_state.hpp"
#include "presentation_program.hpp"

namespace {

using base::Json;
using presentation_tests::Program;

TEST(WellnessPreferences, AreStoredNormalisedAndAlwaysAnnounced) {
    Program program;
    struct Case {
        const char* frequency;
        const char* stored;
    };
    // Deliveries made before the loop form the baseline, so each call must add exactly one.
    int announced = program.deliveries("settings://changed", "main");
    for (const auto& c : {Case{"less", "less"}, Case{"often", "balanced"}, Case{"More", "balanced"}, Case{"more", "more"},
                          Case{"more", "more"}}) {
        auto snapshot = program.call("set_wellness_preferences", {{"enabled", false}, {"frequency", c.frequency}}, "main");
        EXPECT_EQ(snapshot["settings"]["wellnessFrequency"], c.stored) << c.frequency;
        EXPECT_EQ(snapshot["settings"]["wellnessEnabled"], false);
        EXPECT_EQ(program.deliveries("settings://changed", "main"), ++announced) << "also without a change";
    }
    auto state = program.harness->app()->try_state<core::AppState>();
    EXPECT_EQ((*state->settings.lock())->wellness_frequency, "more");
}

TEST(WellnessSystemState, SleepingWinsOverLocked) {
    Program program;
    auto state = program.harness->app()->try_state<core::AppState>();
    EXPECT_EQ(program.call("get_wellness_system_state"), "active");
    (*state->wellness_lifecycle.lock())->locked = true;
    EXPECT_EQ(program.call("get_wellness_system_state"), "locked");
    (*state->wellness_lifecycle.lock())->sleeping = true;
    // The locked flag is still set, so both hold here.
    EXPECT_EQ(program.call("get_wellness_system_state"), "sleeping");
}

}  // namespace
