/*
 * Drives the skill tutorial's commands through a test program and pins which calls are refused,
 * with which text, and which correlation id counts as the open lesson. The first test walks a
 * table of refusals and needs no lesson open. The second writes a lesson straight into the app's
 * presentation state, so id matching is tested without presenting anything.
 */
#include "presentations/skill_tutorial.hpp"

#include <gtest/gtest.h>

#include "presentation_program.hpp"

namespace {

using base::Json;
using presentation_tests::Program;

struct Refusal {
    const char* command;
    Json args;
    const char* window;
    const char* error;
};

TEST(SkillTutorialCommands, CheckTheCallerThenTheOpenFlagThenTheCorrelationId) {
    Program program;
    const std::string long_id(129, 'a');
    // The row with `open` true and an empty id breaks two rules at once and expects the sentence
    // about opening, which proves that the flag is checked before the id.
    const std::vector<Refusal> refusals = {
        {"acknowledge_pet_skill_tutorial_presentation", {{"correlationId", "c-1"}}, "main",
         "pet tutorial presentation can only be acknowledged by the pet window"},
        {"acknowledge_pet_skill_tutorial_presentation", {{"correlationId", long_id}}, "pet",
         "invalid skill tutorial correlation id"},
        {"cancel_pet_skill_tutorial_presentation", {{"correlationId", "c-1"}}, "pet",
         "pet tutorial presentation can only be cancelled by the main window"},
        {"cancel_pet_skill_tutorial_presentation", {{"correlationId", "a b"}}, "main",
         "invalid skill tutorial correlation id"},
        {"set_pet_skill_tutorial_open", {{"open", false}, {"correlationId", "c-1"}}, "main",
         "pet tutorial geometry can only be changed by the pet window"},
        {"set_pet_skill_tutorial_open", {{"open", true}, {"correlationId", ""}}, "pet",
         "pet tutorial geometry can only be opened by native presentation"},
        {"set_pet_skill_tutorial_open", {{"open", false}, {"correlationId", ""}}, "pet",
         "invalid skill tutorial correlation id"},
    };
    for (const auto& r : refusals) EXPECT_EQ(program.error(r.command, r.args, r.window), r.error) << r.command;
    // A key missing is the reader's error, before the window sentence.
    EXPECT_NE(program.error("set_pet_skill_tutorial_open", {{"open", true}}, "main").find("invalid args"),
              std::string::npos);
}

TEST(SkillTutorialCommands, OnlyTheOpenLessonIsAcknowledged) {
    Program program;
    // The prefix has 9 characters and 119 more make 128. This length is accepted below while the
    // 129 of the refusal table is not, so the two tests together fix the limit.
    const std::string id = "lesson:1_" + std::string(119, 'x');  // 128 bytes
    // With no lesson open, a well-formed id is answered with false, not with an error.
    EXPECT_EQ(program.call("acknowledge_pet_skill_tutorial_presentation", {{"correlationId", id}}, "pet"), false);
    auto& state = presentations::pet_tutorial_presentation(*program.harness->app());
    **state.current.lock() = presentations::PetTutorialPresentation{id, std::nullopt, false};
    EXPECT_EQ(program.call("acknowledge_pet_skill_tutorial_presentation", {{"correlationId", "other"}}, "pet"), false);
    EXPECT_EQ(program.call("acknowledge_pet_skill_tutorial_presentation", {{"correlationId", id}}, "pet"), true);
    EXPECT_TRUE((**state.current.lock())->acknowledged);
    EXPECT_EQ(program.call("cancel_pet_skill_tutorial_presentation", {{"correlationId", "other"}}, "main"), false);
}

}  // namespace
