// Where the reminder window stands and which pet clip the card may offer.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

#include "core/overlay_reconciliation.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "presentations/overlay_state.hpp"
#include "presentations/timed_away.hpp"
#include "reminders/delivery_window.hpp"
#include "reminders/reminder_program.hpp"
#include "support/temp_home.hpp"

namespace {

using reminder_testing::ReminderProgram;

// Builds a 1080 pixel high screen whose work area ends 40 pixels above its bottom edge. The name
// comes from x, so screens placed side by side need different x values to be told apart.
shell::Monitor monitor(std::int32_t x, std::uint32_t width, double scale) {
    shell::Monitor m;
    m.name = "m" + std::to_string(x);
    m.bounds = {{x, 0}, {width, 1080}};
    m.work_area = {{x, 0}, {width, 1040}};
    m.scale_factor = scale;
    return m;
}

// One screen and the placement expected on it. The scale, width and page height go in; position
// and size are what must come out, in physical pixels.
struct PlacementCase {
    std::string name;
    double scale;
    std::uint32_t width;
    // Logical height as the page reports it; the expected size holds it multiplied by the scale.
    double height;
    shell::PhysicalPosition position;
    shell::PhysicalSize size;
};

// GoogleTest finds this by argument lookup and prints the case's name in failures instead of the
// raw bytes of the struct.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class ReminderPlacement : public testing::TestWithParam<PlacementCase> {};

// Top right of the main window's screen, 24 logical pixels in, scaled; never left of
// the work area; the height is the page's.
TEST_P(ReminderPlacement, AnchorsTheWindowToTheTopRight) {
    const auto& c = GetParam();
    ReminderProgram program;
    program.start();
    program.harness->desktop().set_monitors({monitor(0, c.width, c.scale)});
    auto app = program.app();
    auto window = app.get_window("reminder");
    ASSERT_TRUE(window);
    // The optional keeps two failures apart: empty means the task never ran on the main thread,
    // while a held error means that the placement itself failed.
    std::optional<base::Status> placed;
    // The task captures locals by reference, so settle() has to run it before they are read or go
    // out of scope.
    app.run_on_main_thread([&] { placed = reminders::place_reminder_window(app, *window, c.height); });
    program.harness->settle();
    ASSERT_TRUE(placed && *placed) << (placed ? placed->error() : "not run");
    auto snapshot = program.harness->desktop().window_snapshot("reminder");
    EXPECT_EQ(snapshot->position, c.position);
    EXPECT_EQ(snapshot->size, c.size);
}

// At scale 1.5 the 374 wide card becomes 561 and the margin of 24 becomes 36, so x is 1920 - 561 -
// 36 = 1323 and the height 200 * 1.5 = 300. A scale of 0.75 gives the same numbers as 1.0. On the
// 390 wide screen 390 - 374 - 24 = -8 would lie outside the work area, so x is held at 0.
INSTANTIATE_TEST_SUITE_P(Cases, ReminderPlacement,
                         testing::Values(PlacementCase{"Scale150", 1.5, 1920, 200, {1323, 36}, {561, 300}},
                                         PlacementCase{"Scale100", 1.0, 1920, 121, {1522, 24}, {374, 121}},
                                         PlacementCase{"BelowOneCountsAsOne", 0.75, 1920, 121, {1522, 24}, {374, 121}},
                                         PlacementCase{"NarrowWorkArea", 1.0, 390, 50, {0, 24}, {374, 50}}),
                         [](const testing::TestParamInfo<PlacementCase>& case_info) { return case_info.param.name; });

// One focus situation and the corner the card must take. A window across both screens belongs to
// the one holding more of it: from 1500 to 2300 it covers 420 pixels of the first screen and 380
// of the second, so the first wins. One that ends at x = -500 touches no screen and goes to the
// nearest.
struct ScreenCase {
    std::string name;
    // Where another program's focused window lies; nothing: no window has the focus.
    std::optional<shell::PhysicalRect> other_program;
    // Our main window is shown and focused (after the other program had the focus).
    bool focus_main = false;
    // Left and top of the card in physical desktop coordinates, so a place on the second screen
    // includes that screen's offset of 1920.
    std::int32_t expected_x;
    std::int32_t expected_y;
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class ReminderScreen : public testing::TestWithParam<ScreenCase> {};

// The window goes to the screen of the focused window, whichever program owns it;
// with nothing focused, to the main window's screen. The main window stands on the
// second, scale-2 screen, so only the focused window can bring the card to the first.
TEST_P(ReminderScreen, FollowsTheFocusedWindow) {
    const auto& c = GetParam();
    ReminderProgram program;
    program.start();
    auto& desktop = program.harness->desktop();
    // The two screens meet at x = 1920 and differ in scale, so a card placed with the wrong
    // screen's scale would miss the expected corner as well.
    desktop.set_monitors({monitor(0, 1920, 1.0), monitor(1920, 2560, 2.0)});
    auto app = program.app();
    auto main = app.get_window("main");
    ASSERT_TRUE(main);
    app.run_on_main_thread([&] { (void)main->show(); });
    program.harness->settle();
    // x = 2400 lies in the second screen, which runs from 1920 to 4480.
    desktop.user_move("main", {2400, 200});
    // This comes after the main window is shown, so that the focus set here is the one that
    // counts; an empty value leaves no window focused.
    desktop.focus_other_program(c.other_program);
    // Taking the focus back last makes our own window the focused one, although the other
    // program's rectangle on the first screen was set before.
    if (c.focus_main) desktop.user_focus("main");
    program.harness->settle();
    auto window = app.get_window("reminder");
    ASSERT_TRUE(window);
    std::optional<base::Status> placed;
    // The height of 100 has no bearing on the result, since only the position is compared below.
    app.run_on_main_thread([&] { placed = reminders::place_reminder_window(app, *window, 100); });
    program.harness->settle();
    ASSERT_TRUE(placed && *placed) << (placed ? placed->error() : "not run");
    auto snapshot = desktop.window_snapshot("reminder");
    EXPECT_EQ(snapshot->position, (shell::PhysicalPosition{c.expected_x, c.expected_y}));
}

// First screen: 1920 - 374 - 24 = 1522, 24 down. Second: 1920 + 2560 - 748 - 48 = 3684, 48 down.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReminderScreen,
    testing::Values(ScreenCase{"OtherProgramOnTheFirstScreen", shell::PhysicalRect{{100, 100}, {800, 600}}, false, 1522, 24},
                    ScreenCase{"OtherProgramMostlyOnTheFirstScreen", shell::PhysicalRect{{1500, 100}, {800, 600}}, false,
                               1522, 24},
                    ScreenCase{"OtherProgramOffEveryScreenTakesTheNearest", shell::PhysicalRect{{-900, 100}, {400, 300}},
                               false, 1522, 24},
                    ScreenCase{"NothingFocusedFallsBackToTheMainWindow", std::nullopt, false, 3684, 48},
                    ScreenCase{"OurOwnFocusedWindowCountsToo", shell::PhysicalRect{{100, 100}, {800, 600}}, true, 3684,
                               48}),
    [](const testing::TestParamInfo<ScreenCase>& case_info) { return case_info.param.name; });

TEST(ReminderPetArtwork, TakesTheFirstExistingPeekClipWithTheExactName) {
    testing_support::TempHome home;
    const auto folder = home.root() / "clips";
    std::filesystem::create_directories(folder);
    const auto clip = (folder / "42-skill-dialog-peek-front-blink.webm").string();
    const auto upper = (folder / "42-skill-dialog-peek-front-blink.WEBM").string();
    std::ofstream(clip) << "x";
    // This file exists, so only the capital letters of its extension can rule it out.
    std::ofstream(upper) << "x";
    // The name is right but the folder is never created, so this path can be turned down only
    // because nothing is there.
    const auto gone = (folder / "gone" / "42-skill-dialog-peek-front-blink.webm").string();
    // Each of the three candidates fails: the first by its extension's case, the second because it
    // is missing, the third by its name.
    EXPECT_FALSE(reminders::reminder_pet_artwork({upper, gone, (folder / "other.webm").string()}));
    // The good clip stands last, so the search has to step over both bad candidates and go on
    // instead of giving up at the first.
    auto artwork = reminders::reminder_pet_artwork({upper, gone, clip});
    ASSERT_TRUE(artwork);
    EXPECT_EQ(artwork->source, clip);
    // The key is the path behind a "video:" prefix, so two different clips cannot share one.
    EXPECT_EQ(artwork->key, "video:" + clip);
}

// One situation of the pet: how far its page has got in drawing, what else is holding it, and the
// two answers expected from the candidate.
struct HolderCase {
    std::string name;
    // The renderer stages the pet page reported.
    std::vector<const char*> stages;
    // What else holds the pet, set on the main thread.
    std::function<void(shell::App&)> hold;
    // Whether the reminder window may show the pet.
    bool pet_available;
    // Whether the pet counts as absent from the desktop. This is separate from the answer above:
    // with the Ask window the pet is hidden there and still available, and during a leaving break
    // it is neither.
    bool desktop_pet_hidden;
};

void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

class ReminderArtworkCandidate : public testing::TestWithParam<HolderCase> {};

// Puts up the Ask overlay, which by itself leaves the pet available. The cases that call this and
// then add one more holder therefore show that the added holder is what makes the pet unavailable.
// A failed ASSERT here returns from this helper only, not from the test that called it.
void with_ask(shell::App& app) { ASSERT_TRUE(core::reconcile_desktop_overlays(app, core::DesktopOverlayKind::ask, true)); }

// The pet may go to the reminder window only from the desktop (or from the Ask and
// reminder windows), and only while nothing else holds it.
TEST_P(ReminderArtworkCandidate, CountsThePetFreeOnlyWhenNothingElseHoldsIt) {
    const auto& c = GetParam();
    ReminderProgram program;
    std::filesystem::create_directories(program.home.data_dir());
    // The settings have to be on disk before start(), so that the program comes up with p1 as its
    // active pet and the stage reports below match it.
    std::ofstream(program.home.data_dir() / "settings.json")
        << R"({"activePetId":"p1","pets":[{"id":"p1"}],"localeInitialized":true})";
    program.start();
    // The stages are reported one after another for the same pet, asset and generation, and each
    // must be applied before the next is sent; a rejected one would leave the case in a different
    // state from the one its name promises.
    for (const char* stage : c.stages) {
        auto drawn = program.ok("pet", "set_pet_renderer_ready",
                                {{"petId", "p1"}, {"assetStateId", "0000abcd"}, {"generation", 1}, {"ready", false},
                                 {"stage", stage}});
        ASSERT_EQ(drawn, "applied") << stage;
    }
    auto app = program.app();
    reminders::ReminderArtworkCandidate candidate;
    // Setting the holder and asking for the candidate share one main-thread task, so no other task
    // of that thread can come between them and change the state just set.
    app.run_on_main_thread([&] {
        if (c.hold) c.hold(app);
        candidate = reminders::reminder_artwork_candidate(app);
    });
    program.harness->settle();
    EXPECT_EQ(candidate.pet_available, c.pet_available);
    EXPECT_EQ(candidate.desktop_pet_hidden, c.desktop_pet_hidden);
}

// The two lists differ only in the last stage: without "presented" no frame counts as drawn, and
// the pet is taken as hidden unless its page already takes input.
const std::vector<const char*> kDrawn = {"target", "decoded", "presented"};
const std::vector<const char*> kDecodedOnly = {"target", "decoded"};

INSTANTIATE_TEST_SUITE_P(
    Holders, ReminderArtworkCandidate,
    testing::Values(
        HolderCase{"DrawnPetOnTheDesktop", kDrawn, nullptr, true, false},
        HolderCase{"PetPageWithoutAFrameYet", kDecodedOnly, nullptr, false, true},
        HolderCase{"PetPageTakingInputBeforeItsFirstFrame", kDecodedOnly,
                   [](shell::App& app) { pet_window::pet_window_flags(app).input_ready.store(true); }, true, false},
        HolderCase{"PetWithTheAskWindow", kDrawn, with_ask, true, true},
        HolderCase{"BreakLeavingWithThePetKeptWhereItIs", kDrawn,
                   [](shell::App& app) {
                       // A break that was presented but is no longer showing still keeps the pet,
                       // so the pet is unavailable although the desktop does not count as empty.
                       auto overlay = app.try_state<presentations::FullscreenOverlay>();
                       auto record = overlay->state.lock_ignoring_poison();
                       record->mode = "wellness";
                       record->wellness_presented = true;
                       record->is_showing = false;
                   },
                   false, false},
        HolderCase{"PetMovingIn", kDrawn,
                   [](shell::App& app) {
                       // The Ask window alone would leave the pet available; the move-in target
                       // for p1 set next is what withholds it.
                       with_ask(app);
                       *pet_window::pet_window_state(app)->move_in_target.lock_ignoring_poison() =
                           pet_window::PetMoveInTarget{"p1", 1};
                   },
                   false, true},
        HolderCase{"SkillTutorialRegionOnThePet", kDrawn,
                   [](shell::App& app) {
                       // Again the Ask window is only the base, and the open skill tutorial flag
                       // is what turns the answer to unavailable.
                       with_ask(app);
                       pet_window::pet_window_flags(app).skill_tutorial_open.store(true);
                   },
                   false, true},
        HolderCase{"TimedAwaySkillOwningThePet", kDrawn,
                   [](shell::App& app) {
                       // The request id written next marks the pet as owned by a timed away skill;
                       // a non-empty owner is enough, with no such skill running.
                       with_ask(app);
                       *presentations::timed_away_slot(app).owner_request_id.lock_ignoring_poison() = "away-1";
                   },
                   false, true},
        HolderCase{"AssistantTutorialOwningTheDesktop", kDrawn,
                   [](shell::App& app) {
                       // Here the flag lives in the application state instead of the pet window's,
                       // and it must count in the same way.
                       with_ask(app);
                       app.try_state<core::AppState>()->assistant_tutorial_owns_desktop.store(true);
                   },
                   false, true}),
    [](const testing::TestParamInfo<HolderCase>& case_info) { return case_info.param.name; });

// Each command accepts certain windows only, and a call from the wrong one is an error. A call
// from the right window that finds nothing to act on answers null instead.
TEST(ReminderPresence, IsTakenOnlyFromTheReminderWindowForTheActiveEpoch) {
    ReminderProgram program;
    program.start();
    program.activate();
    EXPECT_EQ(program.error("pet", "set_reminder_pet_presence",
                            {{"accountId", reminder_testing::kAccount}, {"accountEpoch", 1}, {"visible", true}}),
              "reminder pet presence requires reminder window");
    // Nothing is shown, so presence true is not taken; false for the current epoch always is.
    EXPECT_TRUE(program.ok("reminder", "set_reminder_pet_presence",
                           {{"accountId", reminder_testing::kAccount}, {"accountEpoch", 1}, {"visible", true}})
                    .is_null());
    // No artwork is on show, so a key that matches nothing is passed over without an error.
    EXPECT_TRUE(program.ok("reminder", "mark_reminder_pet_artwork_ready", {{"artworkKey", "video:/nowhere"}}).is_null());
    EXPECT_EQ(program.error("main", "mark_reminder_pet_artwork_ready", {{"artworkKey", "video:/nowhere"}}),
              "reminder artwork readiness requires reminder window");
    // The main window may ask at any time and gets null while no delivery is up, whereas the pet
    // window is refused outright.
    EXPECT_TRUE(program.ok("main", "get_reminder_delivery_presentation").is_null());
    EXPECT_EQ(program.error("pet", "get_reminder_delivery_presentation"),
              "reminder delivery requires main or reminder window");
    // Refreshing is narrower than reading: the main window could read the presentation just above
    // but may not refresh it.
    EXPECT_EQ(program.error("main", "refresh_reminder_delivery_presentation"),
              "reminder presentation refresh requires reminder window");
}

}  // namespace
