// The lesson's geometry on a busy pet window and on a second monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/app_state.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "presentation_program.hpp"
#include "presentations/skill_tutorial.hpp"
#include "presentations/skill_tutorial_geometry.hpp"

namespace {

using base::Json;
using namespace std::chrono_literals;
using presentation_tests::Program;

const shell::Monitor kLeft{"left", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0};
const shell::Monitor kRight{"right", {{1920, 0}, {2560, 1440}}, {{1920, 0}, {2560, 1400}}, 1.0};

// A signed-in account whose active pet is p1, with the main window shown on `main_at`.
struct LessonProgram : Program {
    explicit LessonProgram(shell::PhysicalPosition main_at = {200, 200}) {
        harness->desktop().set_monitors({kLeft, kRight});
        auto state = harness->app()->try_state<core::AppState>();
        pets::UserPetCache cache;
        cache.active_pet_id = "p1";
        **state->account_pet_cache.lock() = core::AccountPetCache{"u1", cache};
        on_main([main_at](shell::App& app) {
            auto main = app.get_window("main");
            (void)main->set_position(main_at);
            (void)main->show();
        });
    }
    bool lesson_open() {
        return presentations::pet_tutorial_presentation(*harness->app()).current.lock_ignoring_poison()->has_value();
    }
    bool tutorial_flag() { return pet_window::pet_window_flags(*harness->app()).skill_tutorial_open.load(); }
    // Holds the pet window the way a drag does, or lets it go.
    void hold_pet(bool held) {
        auto pet = harness->app()->try_state<pet_window::PetWindowState>();
        (*pet->geometry.lock_ignoring_poison()).phase =
            held ? pet_window::PetGeometryPhase::Dragging : pet_window::PetGeometryPhase::Idle;
    }
    // An acknowledged lesson whose close the pet page has asked for while the pet is held.
    void close_while_held(const std::string& id) {
        call("present_skill_tutorial", {{"petId", "p1"}, {"skillId", "sit"}, {"correlationId", id}}, "main");
        EXPECT_EQ(call("acknowledge_pet_skill_tutorial_presentation", {{"correlationId", id}}, "pet"), true);
        ASSERT_TRUE(tutorial_flag());
        hold_pet(true);
        EXPECT_EQ(call("set_pet_skill_tutorial_open", {{"open", false}, {"correlationId", id}}, "pet"), true);
        harness->settle();
    }
};

TEST(SkillTutorialClose, RetriesWhileTheDragHoldsThePetAndClosesOnceItLetsGo) {
    LessonProgram program;
    program.close_while_held("lesson");
    program.advance(60'000ms);
    EXPECT_TRUE(program.lesson_open()) << "the drag still holds the pet window";
    EXPECT_TRUE(program.tutorial_flag());
    program.hold_pet(false);
    program.advance(5'000ms);
    EXPECT_FALSE(program.lesson_open()) << "the next retry, at most five seconds on, closes it";
    EXPECT_FALSE(program.tutorial_flag());
}

TEST(SkillTutorialClose, GivesUpAfterSixtyFiveSecondsAndANewRequestStartsAgain) {
    LessonProgram program;
    program.close_while_held("lesson");
    // The last retry inside the deadline may wait the longest pause.
    program.advance(std::chrono::milliseconds(presentations::kTutorialCloseDeadlineMs + presentations::kTutorialCloseMaxDelayMs));
    program.hold_pet(false);
    program.advance(30'000ms);
    EXPECT_TRUE(program.lesson_open()) << "no retry is left after the deadline";
    EXPECT_TRUE(program.tutorial_flag());

    EXPECT_EQ(program.call("set_pet_skill_tutorial_open", {{"open", false}, {"correlationId", "lesson"}}, "pet"), true)
        << "the given-up close is asked for again";
    program.harness->settle();
    program.advance(1'000ms);
    EXPECT_FALSE(program.lesson_open());
    EXPECT_FALSE(program.tutorial_flag());
}

TEST(SkillTutorialPlacement, AnAnchoredLessonBringsThePetToTheButtonsMonitor) {
    LessonProgram program({2400, 300});
    const auto main = program.window("main");
    ASSERT_EQ(program.window("pet").position.x < 1920, true) << "the pet starts on the left monitor";
    const auto main_id = program.call("get_main_window_presentation_id", Json::object(), "main");
    // The button sits near the main window's top-left corner, on the right monitor.
    const Json presentation = program.call(
        "present_skill_tutorial",
        {{"petId", "p1"},
         {"skillId", "sit"},
         {"correlationId", "anchored"},
         {"anchor", Json::array({40, 30, main.size.width, main.size.height, main_id})}},
        "main");
    EXPECT_EQ(presentation["targetMonitor"]["position"], (Json{{"x", 1920}, {"y", 0}}));
    EXPECT_EQ(presentation["targetMonitor"]["size"], (Json{{"height", 1400}, {"width", 2560}}));
    EXPECT_EQ(presentation["sameMonitor"], true);

    // The window's stage (its bottom-right square at scale 1) with the lesson's room above it
    // stays in the right monitor's work area, centred on the button.
    const auto pet = program.window("pet");
    const std::int64_t stage_left = pet.position.x + 116;
    const std::int64_t stage_top = pet.position.y + 340;
    EXPECT_GE(stage_left, kRight.work_area.position.x);
    EXPECT_LE(stage_left + 292, 1920 + 2560);
    EXPECT_GE(stage_top - 88, 0);
    EXPECT_LE(stage_top + 292, 1400);
    EXPECT_EQ(stage_left + 146, main.position.x + 40) << "the stage centre is on the button";
    EXPECT_EQ(stage_top + 146, main.position.y + 30);
}

// The lesson borrows the pet's place: the pet goes back when the lesson ends, by the
// pet page's close, the main page's cancel or the end of a lesson without a hint, and
// the settings keep the user's place throughout.
TEST(SkillTutorialPlacement, TheLessonsPlaceIsBorrowedAndGivenBackWhenItEnds) {
    struct Ending {
        const char* name;
        bool show_hint;
        const char* command;
        const char* window;
    };
    const Ending endings[] = {{"pet page closes", true, "set_pet_skill_tutorial_open", "pet"},
                              {"main page cancels", true, "cancel_pet_skill_tutorial_presentation", "main"},
                              {"no hint", false, "set_pet_skill_tutorial_open", "pet"}};
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        LessonProgram program({2400, 300});
        const auto home = program.window("pet").position;
        const auto saved = [&] {
            auto state = program.harness->app()->try_state<core::AppState>();
            const auto place = (*state->settings.lock_ignoring_poison()).pet_position;
            return place ? std::optional<std::pair<int, int>>({place->x, place->y}) : std::nullopt;
        };
        const auto saved_before = saved();
        const auto main = program.window("main");
        const auto main_id = program.call("get_main_window_presentation_id", Json::object(), "main");
        program.call("present_skill_tutorial",
                     {{"petId", "p1"},
                      {"skillId", "sit"},
                      {"correlationId", "borrowed"},
                      {"showHint", ending.show_hint},
                      {"anchor", Json::array({40, 30, main.size.width, main.size.height, main_id})}},
                     "main");
        EXPECT_NE(program.window("pet").position, home) << "the pet went to the button";
        if (ending.show_hint) {
            EXPECT_EQ(
                program.call("acknowledge_pet_skill_tutorial_presentation", {{"correlationId", "borrowed"}}, "pet"),
                true);
        }
        program.harness->advance(1s);
        EXPECT_EQ(saved(), saved_before) << "the lesson's place is not saved";
        Json args = {{"correlationId", "borrowed"}};
        if (std::string(ending.command) == "set_pet_skill_tutorial_open") args["open"] = false;
        program.call(ending.command, args, ending.window);
        program.harness->settle();
        program.harness->advance(1s);
        EXPECT_EQ(program.window("pet").position, home) << "the pet is back where it stood";
        EXPECT_EQ(saved(), saved_before);
    }
}

}  // namespace
