/*
 * Checks how the main window is sized and placed at start, and when a move of it reaches
 * settings.json. The first tests call the geometry functions directly, with a FakeWindow or plain
 * tables of work areas. The later ones mostly run the program on a simulated desktop through
 * Harness: settings.json is prepared first, start() places the window, user_move plays the user,
 * and advance() moves the clock. The times follow two waits: a restore settles for 1000 ms, and a
 * captured move is written after 250 ms without another. A test about captured moves therefore
 * lets the restore end first.
 */
#include "main_window/main_window_geometry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "base/files.hpp"
#include "base/json.hpp"
#include "core/app_state.hpp"
#include "core/window_placement.hpp"
#include "driver/harness.hpp"
#include "main_window/main_window.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "support/bare_app.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "system/system_events.hpp"

namespace {

using namespace std::chrono_literals;
using main_window::MainWindowPlacement;
using core::MonitorWorkArea;
using driver::Harness;
using driver::HarnessOptions;
using shell::PhysicalPosition;
using shell::PhysicalRect;

// ---- a window whose answers a test sets --------------------------------------

struct FakeAnswers {
    // The defaults describe a normal window, so a case names only the answer it changes.
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    // Position, size and scale are Results so that a test can put a failure in their place; the
    // three flags above can't fail.
    base::Result<PhysicalPosition> position = PhysicalPosition{10, 20};
    base::Result<shell::PhysicalSize> inner = shell::PhysicalSize{1100, 720};
    base::Result<double> scale = 1.0;
};

// Gives back the answers it was built with. The setters report success and change nothing, so a
// test can't move or resize this window after building it.
class FakeWindow final : public shell::NativeWindow {
public:
    explicit FakeWindow(FakeAnswers answers) : answers_(std::move(answers)) {}
    base::Status show() override { return base::ok(); }
    base::Status hide() override { return base::ok(); }
    base::Status set_focus() override { return base::ok(); }
    base::Status unminimize() override { return base::ok(); }
    base::Result<bool> is_visible() override { return true; }
    base::Result<bool> is_minimized() override { return answers_.minimized; }
    base::Result<bool> is_maximized() override { return answers_.maximized; }
    base::Result<bool> is_fullscreen() override { return answers_.fullscreen; }
    base::Result<bool> is_focused() override { return false; }
    base::Status set_title(const std::string&) override { return base::ok(); }
    base::Result<std::string> title() override { return std::string(); }
    base::Result<PhysicalPosition> outer_position() override { return answers_.position; }
    // Answers the inner size here too: the fake has no frame.
    base::Result<shell::PhysicalSize> outer_size() override { return answers_.inner; }
    base::Result<shell::PhysicalSize> inner_size() override { return answers_.inner; }
    base::Status set_position(PhysicalPosition) override { return base::ok(); }
    base::Status set_size(shell::PhysicalSize) override { return base::ok(); }
    base::Result<double> scale_factor() override { return answers_.scale; }
    base::Status set_always_on_top(bool) override { return base::ok(); }
    base::Status set_ignore_cursor_events(bool) override { return base::ok(); }
    base::Status set_zoom(double) override { return base::ok(); }
    base::Status destroy() override { return base::ok(); }
    base::Status deliver_event(const std::string&, const std::string&) override { return base::ok(); }
    base::Status deliver_channel_message(std::uint64_t, const std::string&) override { return base::ok(); }

private:
    FakeAnswers answers_;
};

shell::Window fake_window(FakeAnswers answers) {
    // The shell::Window is handed a shared pointer, so the fake needs no owner in the test.
    return shell::Window("main", std::make_shared<FakeWindow>(std::move(answers)));
}

// ---- reading the window ---------------------------------------------------------

TEST(MainWindowGeometryRead, LogicalSizeIsClampedAndUnusableWindowsGiveNone) {
    // An expected value of none means the window was read but has no geometry worth keeping, which
    // is different from a failed read.
    struct Case {
        const char* what;
        FakeAnswers answers;
        std::optional<main_window::MainWindowGeometry> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Size is logical and position physical: at scale 2, 1100 x 720 becomes 550 x 360 and is
    // raised to the minimum 860 x 680, while 10, 20 stays. 2400 x 1600 becomes 1200 x 800, above
    // the minimum. The upper cap is 32768 on both sides, and the width of 4000000000 is also past
    // what a signed 32-bit number holds.
    const Case cases[] = {
        {"plain", {}, main_window::MainWindowGeometry{10, 20, 1100, 720}},
        {"scale 2 halves the inner size", {.scale = 2.0}, main_window::MainWindowGeometry{10, 20, 860, 680}},
        {"scale 2 on a large window", {.inner = shell::PhysicalSize{2400, 1600}, .scale = 2.0},
         main_window::MainWindowGeometry{10, 20, 1200, 800}},
        {"scale below 1 counts as 1", {.inner = shell::PhysicalSize{1000, 900}, .scale = 0.5},
         main_window::MainWindowGeometry{10, 20, 1000, 900}},
        {"NaN scale counts as 1", {.scale = nan}, main_window::MainWindowGeometry{10, 20, 1100, 720}},
        {"failed scale counts as 1", {.scale = base::fail("no scale")}, main_window::MainWindowGeometry{10, 20, 1100, 720}},
        {"small window is counted at its minimum", {.inner = shell::PhysicalSize{300, 200}},
         main_window::MainWindowGeometry{10, 20, 860, 680}},
        {"huge window is capped", {.inner = shell::PhysicalSize{4000000000U, 40000}},
         main_window::MainWindowGeometry{10, 20, 32768, 32768}},
        {"minimised", {.minimized = true}, std::nullopt},
        {"maximised", {.maximized = true}, std::nullopt},
        {"fullscreen", {.fullscreen = true}, std::nullopt},
        {"zero width", {.inner = shell::PhysicalSize{0, 720}}, std::nullopt},
        {"zero height", {.inner = shell::PhysicalSize{1100, 0}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = main_window::read_main_window_geometry(fake_window(c.answers));
        // Stops before the next line, which reads the value inside the Result.
        ASSERT_TRUE(read.has_value()) << c.what;
        EXPECT_EQ(*read, c.expected) << c.what;
    }
}

// Without a position or a size there is nothing to answer, so the shell's own error comes back
// unchanged. A failed scale is milder: the table above counts it as 1.
TEST(MainWindowGeometryRead, FailedPositionOrSizeAnswersTheShellsText) {
    auto position = main_window::read_main_window_geometry(fake_window({.position = base::fail("no position")}));
    ASSERT_FALSE(position.has_value());
    EXPECT_EQ(position.error(), "no position");
    auto size = main_window::read_main_window_geometry(fake_window({.inner = base::fail("no size")}));
    ASSERT_FALSE(size.has_value());
    EXPECT_EQ(size.error(), "no size");
}

// ---- placement rules --------------------------------------------------------------

TEST(MainWindowSizeRule, PullsTheSavedPositionFullyIntoTheWorkArea) {
    // Work areas and saved positions are physical, requested sizes logical. In the expected
    // placement the size is logical and the position physical.
    struct Case {
        const char* what;
        MonitorWorkArea area;
        double width, height;
        core::WindowPosition saved;
        std::optional<MainWindowPlacement> expected;
    };
    const MonitorWorkArea full_hd{0, 0, 1920, 1040, 1.0};
    // A position is pulled in just far enough for the scaled size to fit. At the right edge, x is
    // 1920 - 1100 = 820. On the second monitor the window is 2200 x 1440 physical, so x is 1920 +
    // 3840 - 2200 = 3560 and y is 2100 - 1440 = 660. The far edges are exclusive: x = 1920 has no
    // overlap, nor has y = -720, where the window ends at 0, but y = -719 leaves one row.
    const Case cases[] = {
        {"fits as it is", full_hd, 1100, 720, {300, 100}, MainWindowPlacement{1100, 720, 300, 100}},
        {"right edge pulls x in", full_hd, 1100, 720, {1500, 100}, MainWindowPlacement{1100, 720, 820, 100}},
        {"left of the area", full_hd, 1100, 720, {-500, 100}, MainWindowPlacement{1100, 720, 0, 100}},
        {"below the area", full_hd, 1100, 720, {200, 900}, MainWindowPlacement{1100, 720, 200, 320}},
        {"small request counts as the minimum", full_hd, 500, 400, {1500, 800},
         MainWindowPlacement{860, 680, 1060, 360}},
        {"larger than the area counts as the area", full_hd, 3000, 2000, {400, 300},
         MainWindowPlacement{1920, 1040, 0, 0}},
        {"scale 1.5 area of 1280 x 680 logical", MonitorWorkArea{0, 0, 1920, 1020, 1.5}, 1100, 720, {500, 300},
         MainWindowPlacement{1100, 680, 270, 0}},
        {"area narrower than the minimum", MonitorWorkArea{100, 50, 800, 600, 1.0}, 1100, 720, {400, 300},
         MainWindowPlacement{800, 600, 100, 50}},
        {"second monitor at scale 2", MonitorWorkArea{1920, 0, 3840, 2100, 2.0}, 1100, 720, {5000, 1000},
         MainWindowPlacement{1100, 720, 3560, 660}},
        {"no overlap to the right", full_hd, 1100, 720, {1920, 100}, std::nullopt},
        {"no overlap above", full_hd, 1100, 720, {100, -720}, std::nullopt},
        {"one pixel of overlap is enough", full_hd, 1100, 720, {100, -719}, MainWindowPlacement{1100, 720, 100, 0}},
    };
    for (const auto& c : cases) {
        // The tested area stands at index 1, behind a tiny one far off that none of the saved
        // positions touch, so a rule that looked only at the first area would fail.
        const MonitorWorkArea areas[] = {MonitorWorkArea{-5000, -5000, 10, 10, 1.0}, c.area};
        EXPECT_EQ(main_window::main_window_size_rule(areas, 1, c.width, c.height, c.saved), c.expected) << c.what;
    }
}

TEST(MainWindowCentre, CentresTheCountedSizeAndTruncatesHalves) {
    struct Case {
        const char* what;
        MonitorWorkArea area;
        double width, height;
        MainWindowPlacement expected;
    };
    // The leftover is halved in physical pixels: (1921 - 1100) / 2 is 410.5 and gives 410. In the
    // offset area the window is 2200 x 1440 physical, so x is -3840 + (3840 - 2200) / 2 = -3020
    // and y is 40 + (2100 - 1440) / 2 = 370.
    const Case cases[] = {
        {"full hd", MonitorWorkArea{0, 0, 1920, 1040, 1.0}, 1100, 720, MainWindowPlacement{1100, 720, 410, 160}},
        {"odd leftover truncates", MonitorWorkArea{0, 0, 1921, 1041, 1.0}, 1100, 720,
         MainWindowPlacement{1100, 720, 410, 160}},
        {"offset area at scale 2", MonitorWorkArea{-3840, 40, 3840, 2100, 2.0}, 1100, 720,
         MainWindowPlacement{1100, 720, -3020, 370}},
        {"narrow area fills it", MonitorWorkArea{10, 10, 801, 601, 1.0}, 1100, 720,
         MainWindowPlacement{801, 601, 10, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(main_window::center_main_window(c.width, c.height, c.area), c.expected) << c.what;
    }
}

// ---- on the simulated desktop ---------------------------------------------------------

shell::Monitor monitor(PhysicalRect bounds, PhysicalRect work, double scale) {
    // The monitors of a test share one name, so they differ only in their rectangles and scale.
    return shell::Monitor{"M", bounds, work, scale};
}

// settings.json with only a saved main window position.
void save_position(const testing_support::TempHome& home, std::int32_t x, std::int32_t y) {
    std::filesystem::create_directories(home.data_dir());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a harness can start and read it.
    std::ofstream(home.data_dir() / "settings.json")
        << R"({"mainWindowPosition":{"x":)" << x << R"(,"y":)" << y << "}}";
}

// The position settings.json holds; none when it holds none.
std::optional<PhysicalPosition> stored_position(const testing_support::TempHome& home) {
    // A missing file, text that isn't JSON, an absent key and a null all count as no stored
    // position, so a test can ask before anything has been written.
    auto text = base::read_file(home.data_dir() / "settings.json");
    if (!text) return std::nullopt;
    auto json = base::parse_json(*text);
    if (!json || !json->contains("mainWindowPosition") || (*json)["mainWindowPosition"].is_null()) {
        return std::nullopt;
    }
    const auto& p = (*json)["mainWindowPosition"];
    return PhysicalPosition{p["x"].get<std::int32_t>(), p["y"].get<std::int32_t>()};
}

// Needs the "main" window to exist, so it is called after start().
PhysicalPosition main_position(Harness& harness) { return harness.desktop().window_snapshot("main")->position; }

std::size_t settings_announcements(Harness& harness) {
    std::size_t count = 0;
    // A comparison that holds adds 1. The tests expect 0 after a position is saved: such a write
    // is not announced to the windows.
    for (const auto& delivery : harness.desktop().deliveries()) count += delivery.event == "settings://changed";
    return count;
}

TEST(MainWindowRestore, PlacesTheWindowFromTheSavedPosition) {
    struct Case {
        const char* what;
        std::vector<shell::Monitor> monitors;
        PhysicalPosition saved;
        PhysicalPosition expected;
    };
    // The work area is 40 pixels shorter than the screen, so the lowest y for a window 720 high is
    // 1040 - 720 = 320.
    const auto primary = monitor({{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0);
    // On the second monitor x is 1920 + 2560 - 1100 = 3380 and y is 1400 - 720 = 680. With the
    // saved monitor gone, the window is centred: (1920 - 1100) / 2 = 410 and (1040 - 720) / 2 =
    // 160. At scale 2 it is 2200 x 1440 physical, which gives 3840 - 2200 = 1640 and 2100 - 1440 =
    // 660.
    const Case cases[] = {
        {"saved on a monitor that exists, pulled in from the right edge", {primary}, {1500, 100}, {820, 100}},
        {"saved inside the work area stays", {primary}, {200, 150}, {200, 150}},
        {"saved on the second monitor",
         {primary, monitor({{1920, 0}, {2560, 1440}}, {{1920, 0}, {2560, 1400}}, 1.0)},
         {4000, 900},
         {3380, 680}},
        {"saved on a monitor that is gone: centred on the current one", {primary}, {9000, 9000}, {410, 160}},
        {"scale 2", {monitor({{0, 0}, {3840, 2160}}, {{0, 0}, {3840, 2100}}, 2.0)}, {3000, 1500}, {1640, 660}},
    };
    for (const auto& c : cases) {
        testing_support::TempHome home;
        save_position(home, c.saved.x, c.saved.y);
        HarnessOptions options;
        // The monitors have to be in place before start(), which chooses the window's position
        // from them.
        options.prepare = [&](shell::headless::HeadlessBackend& desktop) { desktop.set_monitors(c.monitors); };
        Harness harness(options);
        harness.start();
        EXPECT_EQ(main_position(harness), c.expected) << c.what;
        // Nobody moved the window since: the saved position is left as it was.
        harness.advance(1500ms);
        // The stored value stays the raw one: for the first case 1500, 100, though the window
        // stands at 820, 100.
        EXPECT_EQ(stored_position(home), c.saved) << c.what;
    }
}

// Where the shell and the desktop put the window is theirs: only a place the user
// moved the window to is saved. The desktop's own moves while the window comes up
// (placing and framing it) are not the user's either.
TEST(MainWindowRestore, OnlyAPlaceTheUserChoseIsWritten) {
    // No position is saved beforehand, so the window starts centred and any stored position later
    // must come from a move.
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    EXPECT_EQ(main_position(harness), (PhysicalPosition{410, 160}));
    // The desktop frames the window as it maps it.
    harness.desktop().user_move("main", PhysicalPosition{410, 186});
    harness.settle();
    // Longer than the settling time and the quiet period together, so a wrongly captured move
    // would be in the file by now.
    harness.advance(2000ms);
    EXPECT_EQ(stored_position(home), std::nullopt);

    // Resized, closed and brought up again where it stands: still nobody's choice.
    harness.desktop().user_resize("main", shell::PhysicalSize{1200, 800});
    harness.settle();
    harness.desktop().user_close("main");
    harness.settle();
    ASSERT_TRUE(main_window::show_main_window(*harness.app()));
    harness.settle();
    harness.advance(2000ms);
    EXPECT_EQ(stored_position(home), std::nullopt);

    harness.desktop().user_move("main", PhysicalPosition{300, 150});
    harness.settle();
    // 10 ms short of the quiet period; together with the next advance this pins the wait to 250 ms
    // after the move.
    harness.advance(240ms);
    EXPECT_EQ(stored_position(home), std::nullopt);
    harness.advance(10ms);
    EXPECT_EQ(stored_position(home), (PhysicalPosition{300, 150}));
    EXPECT_EQ(settings_announcements(harness), 0U);

    // Back where the program had put it: a place the user chose, so written too.
    harness.desktop().user_move("main", PhysicalPosition{410, 186});
    harness.settle();
    harness.advance(250ms);
    EXPECT_EQ(stored_position(home), (PhysicalPosition{410, 186}));
}

TEST(MainWindowCapture, MovesWithinTheQuietPeriodWriteOnceTheLastPosition) {
    testing_support::TempHome home;
    save_position(home, 410, 160);
    Harness harness;
    harness.start();
    // Past the 1000 ms a restore takes to settle, so the moves below are captured as they happen.
    harness.advance(1300ms);
    ASSERT_EQ(stored_position(home), (PhysicalPosition{410, 160}));

    // The moves come at 0, 100 and 200 ms, so their waits would end at 250, 350 and 450 ms. The
    // checks below stand at 440 and 450 ms. There is no advance after the third move, which keeps
    // the last wait whole.
    for (std::int32_t step = 1; step <= 3; ++step) {
        harness.desktop().user_move("main", PhysicalPosition{100 * step, 50 * step});
        harness.settle();
        if (step < 3) harness.advance(100ms);
    }
    // The first two moves' waits have run out, but later moves superseded them.
    harness.advance(240ms);
    EXPECT_EQ(stored_position(home), (PhysicalPosition{410, 160}));
    harness.advance(10ms);
    EXPECT_EQ(stored_position(home), (PhysicalPosition{300, 150}));
    EXPECT_EQ(settings_announcements(harness), 0U);

    // In memory too, so moving back to the same place writes nothing new.
    auto state = harness.app()->try_state<core::AppState>();
    // Fails to lock if the mutex is poisoned, hence the check before use. The lock is held until
    // the test ends and, being declared after the harness, is released before it goes.
    auto settings = state->settings.lock();
    ASSERT_TRUE(settings && (*settings)->main_window_position);
    EXPECT_EQ((*settings)->main_window_position->x, 300);
}

TEST(MainWindowCapture, TheWindowManagersPlacementWhileMaximisedOrFullscreenIsNotCaptured) {
    for (const bool fullscreen : {false, true}) {
        SCOPED_TRACE(fullscreen ? "fullscreen" : "maximised");
        // A fresh home and harness for each state, so the position saved in the first round can't
        // satisfy the second.
        testing_support::TempHome home;
        save_position(home, 410, 160);
        Harness harness;
        harness.start();
        harness.advance(1300ms);
        ASSERT_EQ(stored_position(home), (PhysicalPosition{410, 160}));
        auto& desktop = harness.desktop();
        using shell::headless::UserWindowState;
        desktop.user_set_state("main", fullscreen ? UserWindowState::Fullscreen : UserWindowState::Maximized);
        harness.settle();
        // More than the 250 ms quiet period: a placement captured by mistake would have been
        // written.
        harness.advance(300ms);
        EXPECT_EQ(stored_position(home), (PhysicalPosition{410, 160}));

        // Back to a normal window, then moved to a new place: that place is the user's.
        desktop.user_set_state("main", UserWindowState::Normal);
        // Follows the return to normal with no settle between, so the move must count as the
        // user's even when both changes are handled together.
        desktop.user_move("main", {300, 150});
        harness.settle();
        harness.advance(300ms);
        EXPECT_EQ(stored_position(home), (PhysicalPosition{300, 150}));
    }
}

TEST(MainWindowCapture, MovesWhileARestoreSettlesAreNotCapturedUntilItEnds) {
    testing_support::TempHome home;
    save_position(home, 1500, 100);
    Harness harness;
    harness.start();
    // The saved x of 1500 is pulled in to 1920 - 1100 = 820. The window and the file differ from
    // here on, which lets the checks tell a capture from the old value.
    ASSERT_EQ(main_position(harness), (PhysicalPosition{820, 100}));

    // t = 500: a move while the restore settles only pushes its end to t = 1500.
    harness.advance(500ms);
    harness.desktop().user_move("main", PhysicalPosition{600, 50});
    harness.settle();
    // t = 1490, long past t = 750, when a write counted from the move itself would have come.
    harness.advance(990ms);
    EXPECT_EQ(stored_position(home), (PhysicalPosition{1500, 100}));
    // t = 1500: the window is away from where the restore put it, so it is captured
    // and written once the quiet period has passed.
    harness.advance(10ms);
    // The quiet period runs from the end of the restore at t = 1500, so the write is due at t =
    // 1750 and not yet at t = 1740.
    harness.advance(240ms);
    EXPECT_EQ(stored_position(home), (PhysicalPosition{1500, 100}));
    harness.advance(10ms);
    EXPECT_EQ(stored_position(home), (PhysicalPosition{600, 50}));
}

TEST(MainWindowCapture, PoisonedRestoreGuardIsLoggedAndSkippedWithoutStoppingTheProgram) {
    testing_support::TempHome home;
    save_position(home, 410, 160);
    Harness harness;
    harness.start();
    harness.advance(1300ms);
    testing_support::LogCapture log;
    // Poisoned only after the restore has ended, so the lock first fails in the handling of the
    // move below.
    main_window::main_window_restore_state(*harness.app())->guard.poison();
    harness.desktop().user_move("main", PhysicalPosition{5, 5});
    harness.settle();
    harness.advance(300ms);
    // No exit code means that the program is still running.
    EXPECT_FALSE(harness.exit_code().has_value());
    EXPECT_EQ(stored_position(home), (PhysicalPosition{410, 160}));
    EXPECT_TRUE(log.contains("[main-window] main window geometry restore guard lock poisoned; skipping"));
}

TEST(MainWindowCapture, PersistSkipsStaleSequencesAndUnchangedPositions) {
    testing_support::TempHome home;
    testing_support::BareApp bare;
    // Persisting works on the managed AppState; no harness runs here, so the test has to supply
    // it.
    bare.app.manage(std::make_shared<core::AppState>(core::default_settings()));
    auto& state = *bare.app.try_state<core::AppState>();
    // A write carries the sequence number of its capture and goes ahead only if that is still the
    // current one. With 7 current, 6 stands for a move that a later one has replaced.
    main_window::main_window_restore_state(bare.app)->capture_sequence = 7;
    // A stale write counts as success, not as an error: it leaves the file alone.
    ASSERT_TRUE(main_window::persist_main_window_position(bare.app, 6, {1, 2}));
    EXPECT_EQ(stored_position(home), std::nullopt);
    ASSERT_TRUE(main_window::persist_main_window_position(bare.app, 7, {1, 2}));
    EXPECT_EQ(stored_position(home), (PhysicalPosition{1, 2}));

    state.settings_writer.poison();
    // The sequence is current and the position new, so the call has no reason to end early and
    // must reach the poisoned lock.
    auto poisoned = main_window::persist_main_window_position(bare.app, 7, {3, 4});
    ASSERT_FALSE(poisoned.has_value());
    EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
}

}  // namespace

namespace {

// At any scale the window fits the work area of its screen with room for the
// desktop's frame (48 logical pixels), and so does its smallest size, so that a window
// manager can shrink it further; a window the program had to shrink is centred, and
// that place is not saved.
TEST(MainWindowFit, AtEveryScaleTheWindowAndItsSmallestSizeFitTheWorkArea) {
    // size and position are physical pixels, least is logical, as the desktop reports them.
    struct Case {
        const char* what;
        shell::Monitor monitor;
        shell::PhysicalSize size;
        shell::LogicalSize least;
        PhysicalPosition position;
    };
    // At scale 1.5 the height is 1040 / 1.5 - 48 = 645.33: the smallest size gets 645, the window
    // 645.33 * 1.5 rounded to 968, and y is (1040 - 968) / 2 = 36. At scale 2 the width is 1920 /
    // 2 - 48 = 912, or 1824 physical, and the height 1054 / 2 - 48 = 479, or 958. The offset of
    // the work area counts too: y is 26 + (1054 - 958) / 2 = 74.
    const Case cases[] = {
        {"scale 1 leaves the configured size",
         monitor({{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0),
         {1100, 720},
         {860, 680},
         {410, 160}},
        {"a small screen at scale 1",
         monitor({{0, 0}, {1366, 768}}, {{0, 0}, {1366, 740}}, 1.0),
         {1100, 692},
         {860, 680},
         {133, 10}},
        {"scale 1.5 is too tall",
         monitor({{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.5),
         {1650, 968},
         {860, 645},
         {135, 36}},
        {"scale 2 is too wide and too tall",
         monitor({{0, 0}, {1920, 1080}}, {{0, 26}, {1920, 1054}}, 2.0),
         {1824, 958},
         {860, 479},
         {48, 74}},
        {"scale 2 on a wide screen keeps the width",
         monitor({{0, 0}, {3840, 1080}}, {{0, 0}, {3840, 1080}}, 2.0),
         {2200, 984},
         {860, 492},
         {820, 48}},
    };
    for (const auto& c : cases) {
        // A new home with no saved position, so the size and place come from the fitting alone and
        // the last check can expect none.
        testing_support::TempHome home;
        HarnessOptions options;
        options.prepare = [&](shell::headless::HeadlessBackend& desktop) { desktop.set_monitors({c.monitor}); };
        Harness harness(options);
        harness.start();
        const auto main = harness.desktop().window_snapshot("main");
        ASSERT_TRUE(main.has_value()) << c.what;
        EXPECT_EQ(main->size, c.size) << c.what;
        ASSERT_TRUE(main->min_size.has_value()) << c.what;
        EXPECT_EQ(main->min_size->width, c.least.width) << c.what;
        EXPECT_EQ(main->min_size->height, c.least.height) << c.what;
        EXPECT_EQ(main->position, c.position) << c.what;
        // Leaves time for the settling and the quiet period, so a placement taken for the user's
        // would show up in the file.
        harness.advance(2000ms);
        EXPECT_EQ(stored_position(home), std::nullopt) << c.what;
    }
}

// While the pet window recovers from a display change, the desktop moves windows on
// its own: the main window's moves are neither captured nor written, and a write that
// was waiting is dropped. Once the recovery is over, the user's moves are saved again.
TEST(MainWindowCapture, NothingIsWrittenWhileThePetWindowRecoversItsDisplay) {
    testing_support::TempHome home;
    save_position(home, 410, 160);
    Harness harness;
    harness.start();
    harness.advance(1300ms);
    auto app = *harness.app();
    // Sends the event by its name, as the system would report it, and lets the program handle it
    // before the test goes on.
    const auto display_change = [&] {
        system_integration::inject_system_event(app, *system_integration::system_event_named("display_change"));
        harness.settle();
    };
    // A request number other than 0 means that a display recovery is still under way; it goes back
    // to 0 when the recovery ends.
    const auto recovering = [&] {
        return pet_window::pet_window_state(app)->latest_requested_display_change.load() != 0;
    };
    const auto move = [&](PhysicalPosition to) {
        harness.desktop().user_move("main", to);
        harness.settle();
    };

    // Moved during the recovery.
    display_change();
    ASSERT_TRUE(recovering());
    move({100, 100});
    // The quiet period has passed within the recovery, and the file is unchanged.
    harness.advance(300ms);
    EXPECT_EQ(stored_position(home), (PhysicalPosition{410, 160}));
    // Runs until the recovery is over. The move made meanwhile is not caught up on: the file still
    // holds the first position.
    harness.advance(1500ms);
    ASSERT_FALSE(recovering());
    EXPECT_EQ(stored_position(home), (PhysicalPosition{410, 160}));

    // Moved after it.
    move({200, 120});
    harness.advance(250ms);
    EXPECT_EQ(stored_position(home), (PhysicalPosition{200, 120}));

    // Moved just before one: the write that was waiting finds the recovery running.
    move({300, 130});
    harness.advance(100ms);
    // Arrives 100 ms into the 250 ms wait, so the move was captured before the recovery began and
    // its write falls due during it.
    display_change();
    // 300 ms after the move, past the moment its write was due.
    harness.advance(200ms);
    EXPECT_EQ(stored_position(home), (PhysicalPosition{200, 120}));
    harness.advance(1500ms);
    ASSERT_FALSE(recovering());
    // The waiting write was dropped, not put off: 300, 130 doesn't appear even after the recovery.
    EXPECT_EQ(stored_position(home), (PhysicalPosition{200, 120}));
    // One more move shows that the dropped write doesn't block later ones.
    move({310, 140});
    harness.advance(250ms);
    EXPECT_EQ(stored_position(home), (PhysicalPosition{310, 140}));
}

}  // namespace
