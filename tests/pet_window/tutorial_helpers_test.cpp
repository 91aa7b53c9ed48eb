/*
 * Checks three parts of the working between a pet window and a skill tutorial. The first test
 * compares plain values and needs no running program. The other two start the program in the
 * driver's harness under a temporary home, then read its shared state directly to see what a call
 * left behind. Both are sequences: a loan of the window's place, or an id put in the owner slot,
 * carries over into the steps after it.
 */
#include "pet_window/tutorial_helpers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

namespace {

TEST(SamePetWindowRequest, HoldsOnlyWhileEveryPartStillMatches) {
    // This pair agrees in all that the predicate compares, which the first expectation proves. The
    // cases below depend on it: they spoil a copy of the pair, so a refused match can be put down
    // to the change.
    const pet_window::PetTutorialHandoff stored{"c-1", "pet-1", "uid-1", 7, 3, false, true};
    const pet_window::PetTutorialHandoffRequest request{"c-1", "pet-1", "pet-1", "uid-1", 7, 3, true, true};
    EXPECT_TRUE(pet_window::same_pet_window_request(stored, request));
    // With nothing stored there is nothing to match, however complete the request is.
    EXPECT_FALSE(pet_window::same_pet_window_request(std::nullopt, request));

    using Stored = pet_window::PetTutorialHandoff;
    using Request = pet_window::PetTutorialHandoffRequest;
    struct Case {
        const char* what;
        std::function<void(Stored&, Request&)> change;
    };
    // An entry alters either the stored side or the request, never both, so a new part of the
    // comparison needs an entry here for the side that carries it.
    const std::vector<Case> cases = {
        {"another correlation id", [](Stored&, Request& r) { r.correlation_id = "c-2"; }},
        {"not the active pet", [](Stored&, Request& r) { r.active_pet_id = "pet-2"; }},
        {"pet window hidden", [](Stored&, Request& r) { r.pet_window_visible = false; }},
        {"main window hidden", [](Stored&, Request& r) { r.main_window_visible = false; }},
        {"not acknowledged", [](Stored& s, Request&) { s.acknowledged = false; }},
        {"already consumed", [](Stored& s, Request&) { s.consumed = true; }},
        {"stored without a pet", [](Stored& s, Request&) { s.pet_id.reset(); }},
        {"signed out since", [](Stored&, Request& r) { r.account_uid.reset(); }},
        {"another account", [](Stored&, Request& r) { r.account_uid = "uid-2"; }},
        {"another main window presentation", [](Stored&, Request& r) { r.main_window_presentation_id = 8; }},
        {"another lesson", [](Stored&, Request& r) { r.skill_tutorial_generation = 4; }},
        {"request pet with a trailing blank", [](Stored&, Request& r) {
             // Both ids in the request change together, so the request still agrees with itself.
             // Only the comparison with the stored "pet-1" can refuse it, which shows that ids are
             // not trimmed.
             r.pet_id = "pet-1 ";
             r.active_pet_id = "pet-1 ";
         }},
    };
    for (const auto& c : cases) {
        // Fresh copies for every case, or one case's change would make the next ones fail to match
        // for the wrong reason.
        auto s = stored;
        auto r = request;
        c.change(s, r);
        EXPECT_FALSE(pet_window::same_pet_window_request(s, r)) << c.what;
    }
    // An absent account equals an absent account. This differs from "signed out since", where only
    // the request has lost its uid.
    auto anonymous = stored;
    anonymous.account_uid.reset();
    auto anonymous_request = request;
    anonymous_request.account_uid.reset();
    EXPECT_TRUE(pet_window::same_pet_window_request(anonymous, anonymous_request)) << "nobody signed in on both sides";
}

}  // namespace

#include "core/app_state.hpp"
#include "driver/harness.hpp"
#include "pet_window/shared_state.hpp"
#include "support/temp_home.hpp"

namespace {

TEST(TutorialPlacement, ClosesTheMenuAndLendsThePetsPlaceUntilTheLessonEnds) {
    // Declared before the harness so that it is destroyed after it; the program never outlives its
    // home folder.
    testing_support::TempHome home;
    driver::Harness harness;
    harness.start();
    auto app = *harness.app();
    auto& state = *app.try_state<core::AppState>();
    auto& flags = pet_window::pet_window_flags(app);
    auto pet = app.get_window("pet");
    ASSERT_TRUE(pet);
    const std::vector<shell::Monitor> monitors{
        {"a", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0}};
    // A place that was never saved becomes nullopt, so the comparison before and after works in
    // that case too.
    const auto saved = [&] {
        const auto place = (*state.settings.lock())->pet_position;
        return place ? std::optional<std::pair<int, int>>({place->x, place->y}) : std::nullopt;
    };
    const auto home_place = pet->outer_position();
    ASSERT_TRUE(home_place);
    const auto saved_before = saved();
    // Moves the pet for a lesson and expects success with no snapshots added. The loan stays open
    // afterwards; ending it is up to the caller.
    const auto lend = [&](const std::string& lesson, double x, double y) {
        std::vector<std::uint64_t> snapshots;
        auto placed = pet_window::move_pet_for_tutorial_placement(app, *pet, snapshots, monitors, x, y, 1.0, lesson);
        EXPECT_TRUE(placed) << placed.error();
        EXPECT_TRUE(snapshots.empty());
    };

    flags.skill_menu_open.store(true);
    // The fractions show rounding to the nearest pixel: 600.4 becomes 600 and 500.6 becomes 501,
    // so the corner lands at 484, 161.
    lend("lesson-1", 600.4, 500.6);
    EXPECT_FALSE(flags.skill_menu_open.load());
    // At scale 1 the stage stands 116 px right of and 340 px below the window's corner.
    EXPECT_EQ(*pet->outer_position(), (shell::PhysicalPosition{600 - 116, 501 - 340}));
    // Half a second passes first, so a save made a little after the move would be caught as well.
    harness.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(saved(), saved_before) << "the lesson's place is not the user's";

    // Another lesson's end gives nothing back; the lesson's own end does.
    EXPECT_EQ(pet_window::give_back_lent_pet_place(app, std::string("lesson-0")).value_or(true), false);
    // The fallback in value_or is the opposite of the expected answer, here and in the calls
    // around it, so an error fails the check instead of passing for a result.
    EXPECT_EQ(pet_window::give_back_lent_pet_place(app, std::string("lesson-1")).value_or(false), true);
    EXPECT_EQ(*pet->outer_position(), *home_place);
    EXPECT_EQ(pet_window::give_back_lent_pet_place(app, std::nullopt).value_or(true), false) << "given back once";

    // A lesson that follows one that kept the pet gives back the place before both.
    lend("lesson-2", 600, 500);
    // Lent while lesson-2's loan is still open. The place to return to must stay the first one,
    // not the one lesson-2 chose.
    lend("lesson-3", 900, 600);
    EXPECT_EQ(pet_window::give_back_lent_pet_place(app, std::nullopt).value_or(false), true);
    EXPECT_EQ(*pet->outer_position(), *home_place);

    // Moved by the user meanwhile: that place stands.
    lend("lesson-4", 600, 500);
    // The window no longer stands where the lesson put it, so even the right lesson name gives
    // nothing back.
    ASSERT_TRUE(pet->set_position({300, 200}));
    EXPECT_EQ(pet_window::give_back_lent_pet_place(app, std::string("lesson-4")).value_or(true), false);
    EXPECT_EQ(*pet->outer_position(), (shell::PhysicalPosition{300, 200}));
}

}  // namespace

#include "presentations/pet_window_facing.hpp"
#include "presentations/timed_away.hpp"

#include <future>
#include <optional>

namespace {

// The take-over restores the pet's presentation, which happens on the main thread, as
// the skill tutorial's commands run there.
base::Result<std::optional<std::string>> take_over_on_main(driver::Harness& harness) {
    auto app = *harness.app();
    std::promise<base::Result<std::optional<std::string>>> taken;
    // The promise is captured by reference, which holds because get() blocks this thread until the
    // main thread has set the value.
    app.run_on_main_thread([app, &taken] { taken.set_value(presentations::take_over_timed_away_hold(app)); });
    auto answer = taken.get_future().get();
    harness.settle();
    return answer;
}

TEST(TimedAwayTakeOver, MovesTheSkillsHoldToTheTutorialAndBackAgain) {
    testing_support::TempHome home;
    driver::Harness harness;
    harness.start();
    auto app = *harness.app();
    auto* facing = &presentations::timed_away_slot(app);

    // Having no hold is a success with an empty answer, so the outer result and the inner optional
    // are checked separately.
    auto none = take_over_on_main(harness);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(**facing->suspended_request_id.lock()) << "nothing held, nothing cancelled";

    **facing->owner_request_id.lock() = "away-1";
    auto taken = take_over_on_main(harness);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(*taken, "away-1");
    // The id moves rather than being copied: it leaves the owner slot as it enters the suspended
    // one.
    EXPECT_FALSE(**facing->owner_request_id.lock());
    EXPECT_EQ(**facing->suspended_request_id.lock(), "away-1");

    // Only the suspended id itself returns the hold. After "other" the owner slot is still empty;
    // after "away-1" the two slots have swapped back.
    presentations::set_skill_tutorial_presentation(app, "other");
    EXPECT_FALSE(**facing->owner_request_id.lock()) << "another id gives nothing back";
    presentations::set_skill_tutorial_presentation(app, "away-1");
    EXPECT_EQ(**facing->owner_request_id.lock(), "away-1");
    EXPECT_FALSE(**facing->suspended_request_id.lock());
}

}  // namespace
