/*
 * Drives the pet window's skill menu and skill cursor commands and checks the answer, the shared
 * flag and, for the menu, the logged stages. A menu request passes the window and trace id checks,
 * logs its start, claims the pet window, swaps the flag and then applies the input region; a
 * failure on the way has to put the flag back and release the claim. Cursor requests are ordered
 * by a generation instead. Failures are provoked by telling the simulated desktop to refuse a
 * window change or by holding the claim from the test.
 */
#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "pet_window/geometry.hpp"
#include "pet_window/shared_state.hpp"
#include "presentation_program.hpp"
#include "support/log_capture.hpp"
#include "support/skill_menu_tracing.hpp"

namespace {

using base::Json;
using presentation_tests::Program;

// Returns the stage names in log order and skips lines without the trace prefix. A line with the
// prefix is taken to hold " stage=".
std::vector<std::string> trace_stages(const testing_support::LogCapture& logs) {
    std::vector<std::string> stages;
    for (const auto& line : logs.lines()) {
        if (line.rfind("[skills:menu:trace] ", 0) != 0) continue;
        const auto at = line.find(" stage=");
        // The value starts 7 characters after the match, the length of " stage=". With the match
        // at 40 and the next space at 67, the length is 67 - 40 - 7 = 20, which fits
        // "native-command-start". With no later space, `substr` stops at the end of the line.
        stages.push_back(line.substr(at + 7, line.find(' ', at + 7) - at - 7));
    }
    return stages;
}

TEST(SkillMenu, SwitchesTheMenuAndTracesEachStage) {
    testing_support::SkillMenuTracing tracing;
    Program program;
    // The capture begins once the program is up, so the stage lists below start with this test's
    // own commands.
    testing_support::LogCapture logs;
    // A reference to the live flags, so each later load sees the current value.
    auto& flags = pet_window::pet_window_flags(*program.harness->app());
    EXPECT_EQ(program.call("set_pet_skill_menu_open", {{"open", true}, {"traceId", "menu-1"}}, "pet"), nullptr);
    EXPECT_TRUE(flags.skill_menu_open.load());
    // Opening the open menu again switches nothing, so no region is applied and no
    // "native-stable-host" follows its "native-state-swapped".
    EXPECT_EQ(program.call("set_pet_skill_menu_open", {{"open", true}, {"traceId", "menu-2"}}, "pet"), nullptr);
    EXPECT_EQ(trace_stages(logs),
              (std::vector<std::string>{"native-command-start", "native-state-swapped", "native-stable-host",
                                        "native-command-complete", "native-command-start", "native-state-swapped",
                                        "native-command-complete"}));
    // The second request must log that the menu was open before it. Trace id, stage and ending are
    // tested on one line, so a match spread over several lines does not count.
    bool saw_previous_open = false;
    for (const auto& line : logs.lines()) saw_previous_open |= line.find("trace_id=menu-2 stage=native-state-swapped") !=
                                                                   std::string::npos &&
                                                               line.ends_with("previous_open=true");
    EXPECT_TRUE(saw_previous_open);

    // Without a trace id nothing is traced.
    EXPECT_EQ(program.call("set_pet_skill_menu_open", {{"open", false}, {"layoutGeneration", 3}}, "pet"), nullptr);
    EXPECT_FALSE(flags.skill_menu_open.load());
    // Still 4 stages from the first request and 3 from the second; the closing request added none
    // although it did switch the flag.
    EXPECT_EQ(trace_stages(logs).size(), 7u);
}

TEST(SkillMenu, RefusalsAnswerTheirTextsBeforeOrAfterTheFirstStage) {
    testing_support::SkillMenuTracing tracing;
    Program program;
    testing_support::LogCapture logs;
    EXPECT_EQ(program.error("set_pet_skill_menu_open", {{"open", true}}, "main"),
              "pet skill menu geometry can only be changed by the pet window");
    // Empty, one character too long, and a character outside the accepted set. The 64-character id
    // further down passes, so 64 is the longest length allowed.
    for (const auto& bad : {std::string(), std::string(65, 'a'), std::string("a.b")}) {
        EXPECT_EQ(program.error("set_pet_skill_menu_open", {{"open", true}, {"traceId", bad}}, "pet"),
                  "invalid pet skill menu trace id");
    }
    // These refusals come before "native-command-start", so a rejected id never reaches the log as
    // a stage.
    EXPECT_TRUE(trace_stages(logs).empty());
    EXPECT_EQ(program.call("set_pet_skill_menu_open", {{"open", true}, {"traceId", std::string(64, 'a')}}, "pet"),
              nullptr);

    // Another update holds the pet window: refused after the first stage, nothing switched.
    auto app = *program.harness->app();
    // The claim is taken here and not given back, so the next request meets a pet window that is
    // in use.
    program.on_main([](shell::App& a) { ASSERT_TRUE(pet_window::claim_pet_geometry(a)); });
    EXPECT_EQ(program.error("set_pet_skill_menu_open", {{"open", false}, {"traceId", "t"}}, "pet"),
              "pet window is already being dragged or updated");
    // The 64-character request opened the menu and the refused one asked to close it, so a flag
    // that is still true shows the refusal came before the swap.
    EXPECT_TRUE(pet_window::pet_window_flags(app).skill_menu_open.load());
    EXPECT_EQ(trace_stages(logs).back(), "native-command-start");
}

TEST(SkillMenu, AFailedSwitchEndsTheUpdateAndTracesTheError) {
    testing_support::SkillMenuTracing tracing;
    Program program;
    testing_support::LogCapture logs;
    // The desktop refuses the menu's input region once.
    program.harness->desktop().fail_window_changes("pet", "no region");
    EXPECT_EQ(program.error("set_pet_skill_menu_open", {{"open", true}, {"traceId", "x"}}, "pet"),
              "failed to restore the full Windows Pet input surface: no region");
    ASSERT_FALSE(trace_stages(logs).empty());
    // The end of the trace is the failure stage, not the completion stage, so a reader of the log
    // can tell how the request ended.
    EXPECT_EQ(trace_stages(logs).back(), "native-command-failed");
    EXPECT_FALSE(pet_window::pet_window_flags(*program.harness->app()).skill_menu_open.load()) << "the flag went back";
    // If the failed request had kept its claim, this one would be answered "already being dragged
    // or updated".
    EXPECT_EQ(program.call("set_pet_skill_menu_open", {{"open", true}}, "pet"), nullptr) << "the update was ended";
}

TEST(SkillCursor, AcceptsOnlyNewerGenerationsAndFollowsTheLastKind) {
    Program program;
    auto& flags = pet_window::pet_window_flags(*program.harness->app());
    EXPECT_EQ(program.error("set_pet_skill_cursor", {{"generation", 1}}, "main"),
              "pet Skill cursor can only be controlled by the pet window");
    // The kind is matched by case, so "Wand" is refused while "wand" is accepted below; an empty
    // string is not a way to clear the cursor.
    for (const auto& kind : {Json(""), Json("Wand"), Json("brush")}) {
        EXPECT_EQ(program.error("set_pet_skill_cursor", {{"generation", 1}, {"kind", kind}}, "pet"),
                  "unsupported Pet Skill cursor kind");
    }
    // Nothing has been accepted yet and 0 is still too old, so a page's first generation has to be
    // at least 1.
    EXPECT_EQ(program.call("set_pet_skill_cursor", {{"generation", 0}, {"kind", "wand"}}, "pet"), false);
    EXPECT_EQ(program.call("set_pet_skill_cursor", {{"generation", 5}, {"kind", "wand"}}, "pet"), true);
    EXPECT_TRUE(flags.skill_cursor.load());
    // An equal generation is not newer. The request is answered false, not as an error, and its
    // null kind must not clear the cursor set by the same generation.
    EXPECT_EQ(program.call("set_pet_skill_cursor", {{"generation", 5}, {"kind", nullptr}}, "pet"), false);
    EXPECT_TRUE(flags.skill_cursor.load());
    // A newer generation without a kind clears the cursor.
    EXPECT_EQ(program.call("set_pet_skill_cursor", {{"generation", 6}}, "pet"), true);
    EXPECT_FALSE(flags.skill_cursor.load());

    // A failing visibility re-application drops the cursor and answers the error.
    program.harness->desktop().fail_window_changes("pet", "the desktop refused");
    // The request is newer and its kind is valid, so the refusal comes from the desktop alone. The
    // flag was false after generation 6 and must be false again, not left set for a cursor that
    // could not be applied.
    EXPECT_EQ(program.error("set_pet_skill_cursor", {{"generation", 7}, {"kind", "snack"}}, "pet"),
              "the desktop refused");
    EXPECT_FALSE(flags.skill_cursor.load());
}

}  // namespace
