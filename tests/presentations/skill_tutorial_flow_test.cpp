/*
 * Takes a skill lesson from the main window's request to its end on the pet window, then checks
 * the geometry helpers by themselves. A request passes its form checks, raises a generation, takes
 * the pet from a timed-away skill if one runs, and sends the lesson to the pet page. The pet page
 * acknowledges it, after which the main window may hand the desktop over once; closing it restores
 * the main window. The correlation id ties these commands together, so a late one for an older
 * lesson is answered false. Lessons left open are ended by timers on the harness clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>

#include "core/app_state.hpp"
#include "pet_window/shared_state.hpp"
#include "presentation_program.hpp"
#include "presentations/skill_tutorial.hpp"
#include "presentations/skill_tutorial_geometry.hpp"
#include "presentations/skill_tutorial_presenter.hpp"
#include "presentations/timed_away.hpp"

namespace {

using base::Json;
using namespace std::chrono_literals;
using presentation_tests::Program;

// The program with a signed-in account whose active pet is p1 and the main window up.
struct TutorialProgram : Program {
    // The account's active pet is the p1 of the settings, so both sources agree on which pet may
    // learn. The main window is shown because a hand-off is about hiding it.
    explicit TutorialProgram(driver::HarnessOptions options = {}) : Program(std::move(options)) {
        auto state = harness->app()->try_state<core::AppState>();
        pets::UserPetCache cache;
        cache.active_pet_id = "p1";
        **state->account_pet_cache.lock() = core::AccountPetCache{"u1", cache};
        on_main([](shell::App& app) { (void)app.get_window("main")->show(); });
    }
    // Fields in `extra` are written after the defaults and replace them, so a test passes just
    // what differs, such as {"showHint": false}.
    Json present(const std::string& id, Json extra = Json::object()) {
        Json args = {{"petId", "p1"}, {"skillId", "sit"}, {"correlationId", id}};
        for (auto& [key, value] : extra.items()) args[key] = value;
        return call("present_skill_tutorial", args, "main");
    }
    // Returns a copy made under the lock. Empty means no lesson holds the pet window, which is
    // also the case after a lesson presented without a hint.
    std::optional<presentations::PetTutorialPresentation> open_lesson() {
        return *presentations::pet_tutorial_presentation(*harness->app()).current.lock_ignoring_poison();
    }
    // True means this call hid the main window; false means there was nothing to hand over, which
    // is not an error.
    Json finish(const std::string& id) {
        return call("finish_skill_tutorial_handoff", {{"correlationId", id}, {"petId", "p1"}}, "main");
    }
};

TEST(SkillTutorialFlow, RefusalsComeInTheOrderOfTheChecks) {
    TutorialProgram program;
    const auto generation = [&] {
        return presentations::pet_tutorial_presentation(*program.harness->app()).generation_counter.load();
    };
    struct Case {
        const char* window;
        Json args;
        const char* error;
    };
    // The rows break several rules at once, and the expected text names the one checked first: the
    // window, then the skill id, the correlation id and the pet id. In the second row all three
    // ids are bad, but the answer is about "Sit". Reordering the checks would change these
    // answers.
    const std::vector<Case> cases = {
        {"pet", {{"petId", ""}, {"skillId", "Sit"}, {"correlationId", ""}},
         "skill tutorial can only be presented by the main window"},
        {"main", {{"petId", ""}, {"skillId", "Sit"}, {"correlationId", ""}}, "invalid skill tutorial id: Sit"},
        {"main", {{"petId", ""}, {"skillId", "walk-off-screen"}, {"correlationId", "a b"}},
         "invalid skill tutorial correlation id"},
        {"main", {{"petId", ""}, {"skillId", "beg"}, {"correlationId", "c:1"}}, "Invalid pet id: "},
    };
    for (const auto& c : cases) EXPECT_EQ(program.error("present_skill_tutorial", c.args, c.window), c.error);
    EXPECT_EQ(generation(), 0u) << "a refusal before the checks pass leaves no trace";

    // The ids are well formed here, so the request gets past the form checks and raises the
    // generation before the pet is compared.
    EXPECT_EQ(program.error("present_skill_tutorial", {{"petId", "p2"}, {"skillId", "sit"}, {"correlationId", "c"}},
                            "main"),
              "skill tutorial pet is not the active desktop pet");
    // An anchor without a main presentation id counts as stale, since nothing ties the button to
    // the window as it stands now.
    EXPECT_EQ(program.error("present_skill_tutorial",
                            {{"petId", "p1"},
                             {"skillId", "sit"},
                             {"correlationId", "c"},
                             {"anchor", {{"clientX", 1}, {"clientY", 1}, {"viewportWidth", 10},
                                         {"viewportHeight", 10}, {"mainPresentationId", nullptr}}}},
                            "main"),
              "skill tutorial button belongs to a stale main presentation");
    // Two requests passed the form checks, so the counter is 2 even though both were refused
    // afterwards.
    EXPECT_EQ(generation(), 2u);

    // The window is checked before the ids: "x y" is malformed as well, but the answer is about
    // the caller.
    EXPECT_EQ(program.error("finish_skill_tutorial_handoff", {{"correlationId", "x y"}, {"petId", "p1"}}, "pet"),
              "skill tutorial handoff can only be finished by the main window");
    EXPECT_EQ(program.error("finish_skill_tutorial_handoff", {{"correlationId", "c"}, {"petId", "a b"}}, "main"),
              "Invalid pet id: a b");
}

// The lesson is for the pet on the desktop, whoever owns it: a signed-out user's own
// pet learns, and an account whose cache names no active pet falls back to it too.
TEST(SkillTutorialFlow, TheLessonRunsOnThePetOnTheDesktopWithoutAnAccount) {
    // The first round has no account at all, the second an account whose cache is empty. Each
    // round starts a fresh program, so a lesson from one cannot affect the other.
    for (const bool account_without_active_pet : {false, true}) {
        Program program;
        auto state = program.harness->app()->try_state<core::AppState>();
        if (account_without_active_pet) **state->account_pet_cache.lock() = core::AccountPetCache{"u1", {}};
        program.on_main([](shell::App& app) { (void)app.get_window("main")->show(); });
        const Json presentation = program.call("present_skill_tutorial",
                                               {{"petId", "p1"}, {"skillId", "sit"}, {"correlationId", "own"}}, "main");
        EXPECT_EQ(presentation["correlationId"], "own") << presentation.dump();
        EXPECT_EQ(program.payloads("skills://tutorial").size(), 1u);
        EXPECT_EQ(program.error("present_skill_tutorial", {{"petId", "p2"}, {"skillId", "sit"}, {"correlationId", "x"}},
                                "main"),
                  "skill tutorial pet is not the active desktop pet")
            << "another pet is still refused";
    }
}

TEST(SkillTutorialFlow, PresentedLessonIsAcknowledgedAndHandsTheDesktopOverOnce) {
    TutorialProgram program;
    const Json presentation = program.present("lesson-1");
    const std::string text = presentation.dump();
    // `find` must return 0, so the text has to begin with this piece. That pins the order of the
    // first keys without fixing the window values that follow.
    EXPECT_EQ(text.find("{\"cancelledTimedAwayRequestId\":null,\"correlationId\":\"lesson-1\",\"mainWindow\":{"
                        "\"focused\":"),
              0u)
        << text;
    EXPECT_EQ(presentation["petWindowVisible"], true);
    EXPECT_EQ(presentation["showHint"], true);
    EXPECT_EQ(presentation["tutorialVersion"], "1.5.0");
    EXPECT_EQ(presentation["mainWindow"]["moved"], false);
    EXPECT_GE(presentation["targetMonitor"]["scaleFactor"].get<double>(), 1.0);
    // The pet page gets exactly the text the caller got, and gets it once.
    ASSERT_EQ(program.payloads("skills://tutorial"), std::vector<std::string>{text});
    EXPECT_EQ(program.deliveries("skills://tutorial", "main"), 0);
    ASSERT_TRUE(program.open_lesson());

    // Handing over before the pet page has confirmed the lesson would hide the main window with
    // perhaps nothing on the desktop to replace it.
    EXPECT_EQ(program.finish("lesson-1"), false) << "not acknowledged yet";
    EXPECT_TRUE(program.window("main").visible);
    EXPECT_EQ(program.call("acknowledge_pet_skill_tutorial_presentation", {{"correlationId", "lesson-1"}}, "pet"),
              true);
    EXPECT_EQ(program.finish("lesson-1"), true);
    EXPECT_FALSE(program.window("main").visible);
    // The lesson is still open and acknowledged, so it is the earlier hand-off that makes this
    // answer false.
    EXPECT_EQ(program.finish("lesson-1"), false) << "the main window is hidden only once";

    // The pet page gives the compact window back; the close runs after the answer.
    EXPECT_EQ(program.call("set_pet_skill_tutorial_open", {{"open", false}, {"correlationId", "lesson-1"}}, "pet"),
              true);
    program.harness->settle();
    EXPECT_FALSE(program.open_lesson());
    EXPECT_EQ(program.call("set_pet_skill_tutorial_open", {{"open", false}, {"correlationId", "lesson-1"}}, "pet"),
              false);
}

// The pet page closes a lesson ("Not now", or its bubble's time): the main window comes
// back as it was before the lesson, and the main page hears the lesson is over.
TEST(SkillTutorialFlow, ALessonDeclinedOnThePetGivesTheMainWindowBackAsItWas) {
    // `handed_off` serves twice: it helps decide whether the hand-off is tried and is also the
    // answer expected from it.
    struct Case {
        const char* name;
        bool hidden_before_hand_off;
        bool handed_off;
        bool main_visible_after;
    };
    const Case cases[] = {
        {"declined after the hand-off", false, true, true},
        {"declined before the hand-off", false, false, true},
        {"the user had closed the main window", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TutorialProgram program;
        program.on_main([](shell::App& app) { (void)app.get_window("main")->set_position({320, 180}); });
        // Read before the lesson starts, from a place the test chose itself, so the last position
        // check compares against the state to be restored.
        const auto place = program.window("main").position;
        program.present("lesson-1");
        EXPECT_EQ(program.call("acknowledge_pet_skill_tutorial_presentation", {{"correlationId", "lesson-1"}}, "pet"),
                  true);
        if (c.hidden_before_hand_off) {
            program.on_main([](shell::App& app) { (void)app.get_window("main")->hide(); });
        }
        // Tried in the first and third cases. In the third the main window is already hidden, so
        // there is nothing to hand over and the answer is false.
        if (c.hidden_before_hand_off || c.handed_off) {
            EXPECT_EQ(program.finish("lesson-1"), c.handed_off);
        }
        // At this point just the second case still shows the main window: the first hid it by the
        // hand-off, the third by the user.
        EXPECT_EQ(program.window("main").visible, !c.hidden_before_hand_off && !c.handed_off);

        EXPECT_EQ(program.call("set_pet_skill_tutorial_open", {{"open", false}, {"correlationId", "lesson-1"}}, "pet"),
                  true);
        program.harness->settle();
        EXPECT_FALSE(program.open_lesson());
        // A window hidden by the hand-off returns, while one the user closed stays closed. The
        // lesson therefore has to know which of the two hid it.
        EXPECT_EQ(program.window("main").visible, c.main_visible_after);
        EXPECT_EQ(program.window("main").position, place);
        // The whole list is compared, so a second announcement of the same close would fail as
        // well.
        EXPECT_EQ(program.payloads("skills://lesson-closed", "main"),
                  std::vector<std::string>{R"({"correlationId":"lesson-1"})"});
    }
}

TEST(SkillTutorialFlow, LessonWithoutHintOpensNoGeometry) {
    TutorialProgram program;
    // The request is answered as usual, but without a hint there is nothing to acknowledge or
    // close, so no lesson and no open flag may remain.
    const Json presentation = program.present("quiet", {{"showHint", false}});
    EXPECT_EQ(presentation["showHint"], false);
    EXPECT_FALSE(program.open_lesson());
    EXPECT_FALSE(pet_window::pet_window_flags(*program.harness->app()).skill_tutorial_open.load());
}

TEST(SkillTutorialFlow, FailureAfterTheTakeGivesThePetBackToTheTimedAwaySkill) {
    TutorialProgram program;
    EXPECT_EQ(program.call("begin_pet_skill_away", {{"requestId", "6f1c2a7e-3b4d-4c5e-8f90-1a2b3c4d5e6f"}, {"awayDurationSec", 60}}, "pet"),
              nullptr);
    EXPECT_FALSE(program.pet_visible());
    // The main window stands off every monitor, so the button is on none.
    program.on_main([](shell::App& app) { (void)app.get_window("main")->set_position({200000, 200000}); });
    // The id is read after the move, so the anchor is current and the request gets as far as
    // looking for the monitor. An id from before the move could end it earlier with the
    // stale-button text.
    const auto main_id = program.call("get_main_window_presentation_id", Json::object(), "main");
    EXPECT_EQ(program.error("present_skill_tutorial",
                            {{"petId", "p1"},
                             {"skillId", "beg"},
                             {"correlationId", "c-2"},
                             {"anchor", Json::array({5, 5, 10, 10, main_id})}},
                            "main"),
              "skill tutorial button monitor not found");
    // The owner is the old request again and nothing is left suspended. Were the id still in the
    // suspended slot, the timed-away skill would have lost the pet without a lesson to show for
    // it.
    auto& slot = presentations::timed_away_slot(*program.harness->app());
    EXPECT_EQ(*slot.owner_request_id.lock_ignoring_poison(), std::optional<std::string>("6f1c2a7e-3b4d-4c5e-8f90-1a2b3c4d5e6f"));
    EXPECT_FALSE(slot.suspended_request_id.lock_ignoring_poison()->has_value());
    EXPECT_FALSE(program.pet_visible()) << "the timed-away skill hides the pet again";
}

TEST(SkillTutorialFlow, SuccessfulLessonEndsTheTimedAwaySkillForGood) {
    TutorialProgram program;
    EXPECT_EQ(program.call("begin_pet_skill_away", {{"requestId", "7a1c2a7e-3b4d-4c5e-8f90-1a2b3c4d5e6f"}, {"awayDurationSec", 60}}, "pet"),
              nullptr);
    const Json presentation = program.present("c-3");
    // The answer names the request that was ended, so the caller can tell which timed-away skill
    // is over.
    EXPECT_EQ(presentation["cancelledTimedAwayRequestId"], "7a1c2a7e-3b4d-4c5e-8f90-1a2b3c4d5e6f");
    EXPECT_TRUE(program.pet_visible());
    auto& slot = presentations::timed_away_slot(*program.harness->app());
    // Both slots are empty: the request neither owns the pet nor waits to get it back, so its 60
    // seconds can no longer hide the pet.
    EXPECT_FALSE(slot.owner_request_id.lock_ignoring_poison()->has_value());
    EXPECT_FALSE(slot.suspended_request_id.lock_ignoring_poison()->has_value());
}

TEST(SkillTutorialFlow, StaleLessonsAreNotHandedOverAndUnansweredHintsGo) {
    TutorialProgram program;
    program.present("old");
    EXPECT_EQ(program.call("acknowledge_pet_skill_tutorial_presentation", {{"correlationId", "old"}}, "pet"), true);
    // A second lesson does not wait for the first to close; it replaces it, and the
    // acknowledgement already given to "old" does not count for "new".
    program.present("new");
    EXPECT_EQ(program.call("acknowledge_pet_skill_tutorial_presentation", {{"correlationId", "old"}}, "pet"), false)
        << "the newer lesson closed the older one's geometry";
    EXPECT_EQ(program.finish("old"), false);
    EXPECT_TRUE(program.window("main").visible);

    // "new" is never acknowledged: the 17 s follow-up takes it away.
    program.advance(16'900ms);
    EXPECT_TRUE(program.open_lesson());
    program.advance(200ms);
    EXPECT_FALSE(program.open_lesson());

    // An acknowledged lesson stays until 125 s.
    program.present("kept");
    EXPECT_EQ(program.call("acknowledge_pet_skill_tutorial_presentation", {{"correlationId", "kept"}}, "pet"), true);
    // The same 17,100 ms that ended "new" leaves this one open, because it was acknowledged.
    // Another 108,000 ms makes 125,100, past the longer limit.
    program.advance(17'100ms);
    EXPECT_TRUE(program.open_lesson());
    program.advance(108'000ms);
    EXPECT_FALSE(program.open_lesson());
}

TEST(SkillTutorialFlow, OfTwoRequestsBackToBackTheNewerWinsAndTheOlderAnswersStale) {
    // One worker runs the requests' tasks in the order they came, so both raise the
    // generation before the first gets to its first step, as when a page sends two
    // requests at once.
    driver::HarnessOptions options;
    // With several workers the two requests could overlap in either order, and which one turned
    // out stale would vary between runs.
    options.workers = 1;
    TutorialProgram program(std::move(options));
    EXPECT_EQ(program.call("begin_pet_skill_away",
                           {{"requestId", "8b1c2a7e-3b4d-4c5e-8f90-1a2b3c4d5e6f"}, {"awayDurationSec", 60}}, "pet"),
              nullptr);

    // The reply callbacks may run on another thread, so they and the checks below share this lock.
    std::mutex mutex;
    std::map<std::string, driver::InvokeReply> replies;
    std::promise<void> gate;
    auto held = gate.get_future().share();
    auto app = *program.harness->app();
    // Holds the main thread until the gate opens, so neither request can do main-thread work
    // before both have been sent. The future is shared so that the closure can keep its own copy.
    app.run_on_main_thread([held] { held.wait(); });
    for (const char* id : {"first", "second"}) {
        program.harness->invoke_async("main", "present_skill_tutorial",
                                      {{"petId", "p1"}, {"skillId", "sit"}, {"correlationId", id}},
                                      [&mutex, &replies, id](driver::InvokeReply reply) {
                                          std::lock_guard guard(mutex);
                                          replies[id] = std::move(reply);
                                      });
    }
    // The gate must open before `settle`; settling first would wait on a main thread that is
    // itself waiting for the gate.
    gate.set_value();
    program.harness->settle();

    std::lock_guard guard(mutex);
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_FALSE(replies["first"].ok);
    EXPECT_EQ(replies["first"].value, "skill tutorial presentation is no longer current");
    // ASSERT, because the lines below read fields that a refusal does not have.
    ASSERT_TRUE(replies["second"].ok) << replies["second"].value;
    EXPECT_EQ(replies["second"].value["correlationId"], "second");
    // The stale request took nothing, so the timed-away skill went to the newer one.
    EXPECT_EQ(replies["second"].value["cancelledTimedAwayRequestId"], "8b1c2a7e-3b4d-4c5e-8f90-1a2b3c4d5e6f");
    EXPECT_EQ(program.payloads("skills://tutorial").size(), 1U);
    ASSERT_TRUE(program.open_lesson());
    EXPECT_EQ(program.open_lesson()->correlation_id, "second");
    // Both requests raised the generation; the older one was turned away by finding 2 where it had
    // set 1.
    EXPECT_EQ(presentations::pet_tutorial_presentation(app).generation_counter.load(), 2U);
}

TEST(SkillTutorialFlow, HandoffWaitsASecondForThePetWindow) {
    TutorialProgram program;
    // With the pet hidden there is nothing to hand the desktop to, so the command waits in case
    // the pet appears.
    program.on_main([](shell::App& app) { (void)app.get_window("pet")->hide(); });
    std::optional<driver::InvokeReply> reply;
    program.harness->invoke_async("main", "finish_skill_tutorial_handoff", {{"correlationId", "c"}, {"petId", "p1"}},
                                  [&](driver::InvokeReply r) { reply = r; });
    // The wait counts from the call: it starts before the clock moves.
    program.harness->settle();
    // No reply at 990 ms and one at 1,020 brackets the one-second limit. The pet never showed up,
    // so the answer is false rather than an error.
    program.advance(990ms);
    EXPECT_FALSE(reply);
    program.advance(30ms);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value, false);
}

// Both corners are the stage's top left in physical pixels, before and after it is kept inside the
// work area.
struct FrameCase {
    const char* name;
    shell::PhysicalPosition corner;
    shell::PhysicalPosition expected;
};

class TutorialFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(TutorialFrame, KeepsTheStageAndTheRoomAboveItInTheWorkArea) {
    const shell::PhysicalRect area{{0, 0}, {1920, 1040}};
    // The stage is 292 pixels square at scale 1. Its corner may go no further right than 1920 -
    // 292 = 1628 and no lower than 1040 - 292 = 748.
    EXPECT_EQ(presentations::keep_tutorial_frame_in(GetParam().corner, 292, 1.0, area), GetParam().expected);
}

// TopLeft moves from y 20 to 88, not to 0, because 88 pixels above the stage must stay free.
// Inside already meets the bounds and is kept. Elsewhere does not touch the area at all and comes
// back unchanged instead of being pulled in. The names become part of the test names, so they must
// be plain letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Corners, TutorialFrame,
                         testing::Values(FrameCase{"Inside", {500, 400}, {500, 400}},
                                         FrameCase{"TopLeft", {-10, 20}, {0, 88}},
                                         FrameCase{"BottomRight", {1800, 900}, {1628, 748}},
                                         FrameCase{"Elsewhere", {5000, 5000}, {5000, 5000}}),
                         [](const testing::TestParamInfo<FrameCase>& param_info) { return std::string(param_info.param.name); });

// A scale of 3.0 is cut to 1.8 and one of 0.1 is raised to 0.25, as 292 * 0.25 = 73. NaN has no
// place in a range, so it counts as 1.0.
TEST(SkillTutorialGeometry, StageSizeFollowsTheClampedScale) {
    EXPECT_DOUBLE_EQ(presentations::tutorial_stage_size(1.0), 292.0);
    EXPECT_DOUBLE_EQ(presentations::tutorial_stage_size(3.0), 292.0 * 1.8);
    EXPECT_DOUBLE_EQ(presentations::tutorial_stage_size(0.1), 73.0);
    EXPECT_DOUBLE_EQ(presentations::tutorial_stage_size(std::nan("")), 292.0);
}

TEST(SkillTutorialAnchor, MapsTheButtonOntoTheClientAreaAndItsMonitor) {
    using presentations::SkillTutorialAnchor;
    const shell::PhysicalPosition origin{1000, 100};
    const shell::PhysicalSize size{920, 600};
    // The button's share of the viewport is applied to the client area: x is 1000 + 800/800 * 920
    // = 1920 and y is 100 + 300/600 * 600 = 400. The viewport and the window need not have the
    // same width.
    auto point = presentations::validate_skill_tutorial_anchor(SkillTutorialAnchor{800, 300, 800, 600, {}}, origin,
                                                               size, 1.0);
    ASSERT_TRUE(point);
    EXPECT_DOUBLE_EQ(point->x, 1920.0);
    const std::vector<shell::Monitor> monitors = {{"left", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0},
                                                  {"right", {{1920, 0}, {1920, 1080}}, {{1920, 0}, {1920, 1040}}, 1.0}};
    // The left monitor covers x from 0 up to but not including 1920, so a point on the shared edge
    // has exactly one owner.
    auto display = presentations::find_monitor_containing_point(monitors, *point);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->monitor.name, "right") << "the right edge belongs to the neighbour";
    // The point is rounded before the monitor is looked up: 1919.5 becomes 1920 and 200.4 becomes
    // 200. Looking it up unrounded would pick the left monitor for a pixel that lies on the right
    // one.
    auto rounded = presentations::find_monitor_containing_point(monitors, {1919.5, 200.4});
    ASSERT_TRUE(rounded);
    EXPECT_EQ(rounded->button_point, (shell::PhysicalPosition{1920, 200}));

    // A negative position, a zero height and a negative width. The sizes are divisors, so they
    // have to be refused before the shares are worked out.
    for (const SkillTutorialAnchor& bad : {SkillTutorialAnchor{-0.5, 1, 10, 10, {}}, SkillTutorialAnchor{1, 1, 10, 0, {}},
                                           SkillTutorialAnchor{1, 1, -10, 10, {}}}) {
        EXPECT_EQ(presentations::validate_skill_tutorial_anchor(bad, origin, size, 1.0).error(),
                  "invalid skill tutorial button anchor");
    }
    // The anchor itself is valid, but 2147483000 + 10/10 * 2000 = 2147485000 is above the 32-bit
    // limit of 2147483647, so it has its own refusal instead of a wrapped coordinate.
    EXPECT_EQ(presentations::validate_skill_tutorial_anchor(SkillTutorialAnchor{10, 1, 10, 10, {}},
                                                            {2147483000, 0}, {2000, 10}, 1.0)
                  .error(),
              "skill tutorial button anchor is outside desktop coordinates");

    // In the array form the place gives the meaning, and the fifth element is the main
    // presentation id. With four elements the read fails instead of leaving the id empty.
    auto from_array = presentations::read_skill_tutorial_anchor(Json::array({10, 20, 800, 600, 3}));
    ASSERT_TRUE(from_array);
    EXPECT_EQ(from_array->main_presentation_id, 3u);
    EXPECT_FALSE(presentations::read_skill_tutorial_anchor(Json::array({10, 20, 800, 600})));
}

}  // namespace
