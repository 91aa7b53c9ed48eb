/*
 * Switches the skill menu's native state and reads the effect from the harness desktop's snapshot
 * of the pet window. Opening removes the input region, so the whole window takes input, and makes
 * the window focusable; closing restores both. A separate shown region limits what is visible
 * while the menu is open. Trace lines appear only when tracing is on and the call carries a trace
 * id.
 */
#include "pet_window/skill_menu_layout.hpp"

#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "driver/harness.hpp"
#include "pet_window/input_region.hpp"
#include "pet_window/shared_state.hpp"
#include "support/log_capture.hpp"
#include "support/skill_menu_tracing.hpp"
#include "support/temp_home.hpp"

namespace {

// Reduces each trace line to its stage name and its last word, so tests need not know what stands
// between. A line with stage=native-state-swapped that ends in previous_open=false becomes
// "native-state-swapped previous_open=false". Lines without the prefix or a stage are skipped.
std::vector<std::string> stages(const testing_support::LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
        const auto at = line.find(" stage=");
        if (line.rfind("[skills:menu:trace]", 0) != 0 || at == std::string::npos) continue;
        // The 7 is the length of " stage=", so the name starts right behind the equals sign.
        const auto end = line.find(' ', at + 7);
        const auto detail = line.substr(line.rfind(' ') + 1);
        out.push_back(line.substr(at + 7, end - at - 7) + " " + detail);
    }
    return out;
}

TEST(SkillMenuNativeState, OpeningTakesInputOverTheWholeWindowAndClosingGivesTheCornerBack) {
    testing_support::TempHome home;
    driver::Harness harness;
    harness.start();
    auto app = *harness.app();
    auto& flags = pet_window::pet_window_flags(app);
    // Takes a new snapshot at each call, so it shows the state after the latest swap. An empty
    // result means that input is not restricted to a region.
    auto region = [&] { return harness.desktop().window_snapshot("pet")->input_region; };
    ASSERT_TRUE(region()) << "the pet starts with its compact region";

    // Tracing and capture are both in place before the first swap, so its lines are written and
    // caught.
    testing_support::SkillMenuTracing tracing;
    testing_support::LogCapture log;
    auto opened = pet_window::swap_pet_skill_menu_native_state(app, true, std::string("m-1"));
    ASSERT_TRUE(opened) << opened.error();
    // The assertion above is about failure; this false is the value of a successful call.
    EXPECT_FALSE(*opened) << "no snapshot generation on this desktop";
    EXPECT_TRUE(flags.skill_menu_open.load());
    EXPECT_FALSE(region()) << "the whole surface takes input";
    EXPECT_TRUE(harness.desktop().window_snapshot("pet")->focusable) << "the open menu holds the focus";
    EXPECT_EQ(stages(log), (std::vector<std::string>{"native-state-swapped previous_open=false",
                                                     "native-stable-host geometry_mutated=false"}));

    ASSERT_TRUE(pet_window::swap_pet_skill_menu_native_state(app, true, std::string("m-2")));
    EXPECT_EQ(stages(log).back(), "native-state-swapped previous_open=true");
    EXPECT_EQ(stages(log).size(), 3u) << "opening an open menu only traces the swap";

    ASSERT_TRUE(pet_window::swap_pet_skill_menu_native_state(app, false, std::nullopt));
    EXPECT_FALSE(flags.skill_menu_open.load());
    EXPECT_TRUE(region()) << "the compact region is back";
    EXPECT_FALSE(harness.desktop().window_snapshot("pet")->focusable) << "and the pet takes the focus no more";
    EXPECT_EQ(stages(log).size(), 3u) << "no trace without a trace id";
}

// A desktop without a compositor draws the window's unshaped parts black: while the menu
// takes input everywhere, the window still shows only what the page names (the pet and
// the menu), and once it closes what it shows follows its input region again.
TEST(SkillMenuNativeState, TheOpenMenuShowsOnlyWhatThePageNames) {
    testing_support::TempHome home;
    driver::Harness harness;
    harness.start();
    auto app = *harness.app();
    auto pet = [&] { return *harness.desktop().window_snapshot("pet"); };
    // Hints are x, y, width and height. The first is the pet's square; the second is the menu,
    // with a fractional height so that rounding shows.
    const std::vector<pet_window::PetHintInputRect> hints{{116, 340, 292, 292}, {116, 180, 160, 130.5}};
    ASSERT_TRUE(pet_window::set_pet_hint_input_regions(app, "pet", hints));
    EXPECT_FALSE(pet().shown_region) << "a closed menu shows its input region";

    ASSERT_TRUE(pet_window::swap_pet_skill_menu_native_state(app, true, std::nullopt));
    EXPECT_FALSE(pet().input_region) << "the open menu takes input everywhere";
    // The menu ends at 180 + 130.5 = 310.5, which is widened to 311, so its height becomes 131 and
    // no part row is cut off.
    const std::vector<shell::PhysicalRect> shown{{{116, 340}, {292, 292}}, {{116, 180}, {160, 131}}};
    EXPECT_EQ(pet().shown_region, std::optional(shown)) << "the pet and the menu, whole";

    ASSERT_TRUE(pet_window::swap_pet_skill_menu_native_state(app, false, std::nullopt));
    EXPECT_TRUE(pet().input_region);
    EXPECT_FALSE(pet().shown_region);
}

// Traces are for someone who asked for them: an everyday menu switch, even one the
// page sends with a trace id, writes nothing.
TEST(SkillMenuNativeState, WritesNoTraceLinesUnlessTracingIsAskedFor) {
    testing_support::TempHome home;
    driver::Harness harness;
    harness.start();
    auto app = *harness.app();
    // No SkillMenuTracing is created here. The trace ids are passed all the same, so the silence
    // comes from tracing being off.
    testing_support::LogCapture log;
    ASSERT_TRUE(pet_window::swap_pet_skill_menu_native_state(app, true, std::string("m-1")));
    ASSERT_TRUE(pet_window::swap_pet_skill_menu_native_state(app, false, std::string("m-2")));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("[skills:menu:trace]"), std::string::npos) << line;
}

}  // namespace
