/*
 * Checks the arithmetic that puts windows on monitors, first on plain numbers and then through the
 * windows of a simulated desktop. Logical sizes are multiplied by a monitor's scale and rounded to
 * physical pixels; those pixels decide which monitor a rectangle belongs to and how far it must
 * move to lie inside that monitor's work area. Positions are physical throughout, so they are
 * never scaled. A choice among no monitors is expected as std::nullopt, while an operation on a
 * destroyed window answers an error text.
 */
#include "core/window_placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/placement_desktop.hpp"

namespace {

using core::MonitorWorkArea;
using shell::PhysicalPosition;
using shell::PhysicalRect;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kMaxLength = std::numeric_limits<std::uint32_t>::max();
// Used as an input only: NaN equals nothing, itself included, so it could not serve as an expected
// value.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Both rectangles have the same type, so swapping them would compile: the whole monitor comes
// first, the part left for windows second.
shell::Monitor monitor(std::string name, PhysicalRect bounds, PhysicalRect work_area, double scale) {
    return shell::Monitor{std::move(name), bounds, work_area, scale};
}

// ---- rounding ----------------------------------------------------------------

TEST(WindowPlacementRounding, HalvesGoAwayFromZeroAndTheLimitsSaturate) {
    struct Case {
        double value;
        std::int32_t expected;
    };
    // 2147483646.5 reaches kMax by rounding alone, while -2147483648.5 rounds to one below kMin
    // and has to be held there. NaN has no nearest integer and becomes 0.
    const Case cases[] = {
        {2.5, 3},      {-2.5, -3},          {2.4999, 2},         {-0.5, -1},          {kNaN, 0},
        {1e300, kMax}, {-1e300, kMin},      {kInf, kMax},        {-kInf, kMin},       {2147483647.4, kMax},
        {-2147483648.5, kMin}, {2147483646.5, kMax},
    };
    for (const auto& c : cases) EXPECT_EQ(core::saturating_i32(c.value), c.expected) << c.value;
}

TEST(WindowPlacementRounding, PhysicalLengthsStayBetweenOneAndTheUnsignedLimit) {
    struct Case {
        double logical;
        double scale;
        std::uint32_t expected;
    };
    // The product is rounded, not the logical length: 50.25 at scale 2 is 100.5 and gives 101,
    // where rounding first would give 100. Zero, negative and NaN lengths end at 1, so a size
    // never vanishes.
    const Case cases[] = {
        {100.5, 1.0, 101}, {50.25, 2.0, 101},       {408, 1.5, 612},         {0.2, 1.0, 1}, {0, 2.0, 1},
        {-5, 1.0, 1},      {kNaN, 1.0, 1},          {1e10, 1.0, kMaxLength}, {kInf, 1.0, kMaxLength},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::physical_length(c.logical, c.scale), c.expected) << c.logical << " x " << c.scale;
    }
}

TEST(WindowPlacementRounding, WorkAreasKeepTheShellOrderAndAScaleOfAtLeastOne) {
    const std::vector<shell::Monitor> monitors = {
        monitor("A", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 0.75),
        monitor("B", {{-2560, -200}, {2560, 1440}}, {{-2560, -160}, {2560, 1400}}, 2.0),
        monitor("C", {{1920, 0}, {800, 600}}, {{1920, 0}, {800, 560}}, kNaN),
    };
    // The numbers come from the work areas, not the bounds, which is why A is 1040 high. Scales of
    // 0.75 and NaN both become 1.0.
    EXPECT_EQ(core::monitor_work_areas(monitors),
              (std::vector<MonitorWorkArea>{{0, 0, 1920, 1040, 1.0}, {-2560, -160, 2560, 1400, 2.0},
                                            {1920, 0, 800, 560, 1.0}}));
}

// ---- the monitor choice ----------------------------------------------------------

TEST(WindowPlacementOverlap, ChoosesByAreaThenCentreDistanceThenLeftThenTop) {
    struct Case {
        const char* what;
        std::vector<MonitorWorkArea> monitors;
        PhysicalPosition at;
        double width;
        double height;
        // An index into the case's own list, so listing the expected winner second shows that a
        // tie is not settled by order.
        std::optional<std::size_t> expected;
    };
    const MonitorWorkArea left{0, 0, 1000, 1000, 1.0};
    const MonitorWorkArea right{1000, 0, 1000, 1000, 1.0};
    // At x = 940 a width of 100 leaves 60 columns on the left monitor and 40 on the right. In the
    // nearer-centre case both shares are 100 by 200; the rectangle's centre (1000, 200) is 340000
    // in squared distance from (500, 500) but 260000 from (1500, 300). In the own-scale case the
    // left monitor sees 50 by 100 pixels, while the right one doubles the size to 200 and sees 150
    // by 200.
    const Case cases[] = {
        {"inside the only monitor", {left}, {10, 10}, 100, 100, 0},
        {"no monitors", {}, {10, 10}, 100, 100, std::nullopt},
        {"beside every monitor", {left, right}, {2000, 0}, 100, 100, std::nullopt},
        {"touching an edge is no overlap", {left}, {-100, 0}, 100, 100, std::nullopt},
        {"larger share wins", {left, right}, {940, 0}, 100, 100, 0},
        {"equal shares, equal distances: further left wins", {right, left}, {900, 450}, 200, 100, 1},
        {"equal shares: nearer centre wins",
         {{0, 0, 1000, 1000, 1.0}, {1000, 0, 1000, 600, 1.0}}, {900, 100}, 200, 200, 1},
        {"equal shares, distances and x: further up wins",
         {{0, 1000, 1000, 1000, 1.0}, {0, 0, 1000, 1000, 1.0}}, {450, 900}, 100, 200, 1},
        {"each monitor sizes the rectangle by its own scale",
         {left, {1000, 0, 1000, 1000, 2.0}}, {950, 0}, 100, 100, 1},
        {"negative origins", {{0, 0, 1920, 1040, 1.0}, {-1920, -300, 1920, 1080, 1.0}}, {-500, -100}, 300, 300, 1},
        {"half a pixel rounds up to one and overlaps", {left}, {999, 0}, 0.5, 0.5, 0},
        {"a NaN size still counts as one pixel", {left}, {999, 999}, kNaN, kNaN, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::monitor_with_largest_overlap(c.monitors, c.at, c.width, c.height), c.expected) << c.what;
    }
}

TEST(WindowPlacementOverlap, FarApartCentresAreComparedWithoutWrapping) {
    // A rectangle spanning nearly the whole coordinate space holds two one-pixel
    // work areas. B's centre is nearer, but A's squared distance exceeds 64 bits:
    // cut to 64 bits it would look like the smaller one.
    const std::vector<MonitorWorkArea> monitors = {{-1600000001, -1600000001, 1, 1, 1.0},
                                                   {2099999999, -1, 1, 1, 1.0}};
    // Each overlap is one pixel, so distance decides. The rectangle's centre is (-0.5, -0.5); A
    // lies 1.6e9 away on both axes and B 2.1e9 on one. Counted in half pixels the squares are
    // 2.048e19 and 1.764e19, on either side of 2^64, which is about 1.845e19.
    EXPECT_EQ(core::monitor_with_largest_overlap(monitors, {kMin, kMin}, 1e10, 1e10), 1u);
}

TEST(WindowPlacementOverlap, PhysicalRectanglesAreNotScaled) {
    const std::vector<MonitorWorkArea> monitors = {{0, 0, 1000, 1000, 1.0}, {1000, 0, 1000, 1000, 2.0}};
    // The left monitor holds 60 of the 100 columns. Doubling the size by the right monitor's scale
    // would give that one 140 by 200 pixels and the choice.
    EXPECT_EQ(core::monitor_with_largest_physical_overlap(monitors, {{940, 0}, {100, 100}}), 0u);
    EXPECT_EQ(core::monitor_with_largest_physical_overlap(monitors, {{960, 0}, {100, 100}}), 1u);
    // Unlike a logical size, a physical size of zero is not raised to one pixel.
    EXPECT_EQ(core::monitor_with_largest_physical_overlap(monitors, {{500, 500}, {0, 0}}), std::nullopt)
        << "an empty square overlaps nothing";
}

// ---- saved positions and the default corner --------------------------------------

TEST(WindowPlacementClamp, PullsASavedPositionIntoItsWorkArea) {
    const MonitorWorkArea primary{0, 0, 1920, 1040, 1.0};
    const MonitorWorkArea left_of_it{-1920, -300, 1920, 1080, 1.0};
    struct Case {
        const char* what;
        std::vector<MonitorWorkArea> monitors;
        PhysicalPosition saved;
        double width;
        double height;
        std::optional<PhysicalPosition> expected;
    };
    // The furthest allowed position is the work area's far edge less the window's physical size:
    // 1040 - 632 = 408, 1920 - 1100 = 820, and at scale 2, 3840 - 816 = 3024. When the window is
    // larger than the area, the near edge wins over the far one. With negative origins the left
    // monitor holds 300 by 532 pixels against 108 by 232, so x stops at 0 - 408 and y at -300.
    // Near the upper limit, saved x plus width passes kMax, so that sum needs more than 32 bits.
    const Case cases[] = {
        {"fits: unchanged", {primary}, {100, 200}, 408, 632, PhysicalPosition{100, 200}},
        {"100 px off the bottom moves up 100", {primary}, {100, 508}, 408, 632, PhysicalPosition{100, 408}},
        {"off the right edge", {primary}, {1500, 100}, 1100, 680, PhysicalPosition{820, 100}},
        {"off the left and top edges", {primary}, {-50, -20}, 408, 632, PhysicalPosition{0, 0}},
        {"larger than the work area sticks to its corner", {primary}, {500, 500}, 3000, 2000, PhysicalPosition{0, 0}},
        {"measured at the monitor's scale",
         {{0, 0, 3840, 2080, 2.0}},
         {3500, 100},
         408,
         632,
         PhysicalPosition{3024, 100}},
        {"half a pixel of width rounds up", {primary}, {1900, 0}, 100.5, 100, PhysicalPosition{1819, 0}},
        {"negative origins", {primary, left_of_it}, {-300, -400}, 408, 632, PhysicalPosition{-408, -300}},
        {"no monitors", {}, {0, 0}, 408, 632, std::nullopt},
        {"near the upper limit",
         {{kMax - 647, 0, 647, 1000, 1.0}},
         {kMax - 10, 0},
         100,
         100,
         PhysicalPosition{kMax - 100, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::clamp_saved_position(c.monitors, c.saved, c.width, c.height), c.expected) << c.what;
    }
}

// A window saved on a monitor that is gone comes in at the nearest monitor's edge
// nearest to where it stood, keeping the rest of its place.
TEST(WindowPlacementClamp, AWindowOffEveryMonitorComesToTheNearestOne) {
    const MonitorWorkArea left{0, 0, 1920, 1080, 1.0};
    const MonitorWorkArea right{1920, 0, 1920, 1080, 1.0};
    const MonitorWorkArea below_at_two{0, 1080, 1920, 1080, 2.0};
    struct Case {
        const char* what;
        std::vector<MonitorWorkArea> monitors;
        PhysicalPosition saved;
        std::optional<PhysicalPosition> expected;
    };
    // At scale 1 the right-hand limit is 1920 - 292 = 1628; at scale 2 the window is 584 pixels
    // high, hence 2160 - 584. In the last case the window spans x from 1800 to 2092, over both
    // monitors, and its bottom is 1708 above each. Nearness is therefore the gap between
    // rectangles: by centres the right monitor would win, 934 against 986 across.
    const Case cases[] = {
        {"the right monitor gone: at the left one's right edge, same height",
         {left},
         {2700, 700},
         PhysicalPosition{1628, 700}},
        {"the left monitor gone: at the right one's left edge", {right}, {300, 400}, PhysicalPosition{1920, 400}},
        {"far off a corner: into that corner", {left}, {5000, -3000}, PhysicalPosition{1628, 0}},
        {"the nearer of two, not the primary", {left, right}, {5000, 700}, PhysicalPosition{3548, 700}},
        {"measured at the nearest monitor's scale",
         {left, below_at_two},
         {300, 4000},
         PhysicalPosition{300, 2160 - 584}},
        {"equally near: the first listed", {left, right}, {1800, -2000}, PhysicalPosition{1628, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::clamp_saved_position(c.monitors, c.saved, 292, 292), c.expected) << c.what;
    }
}

TEST(WindowPlacementClamp, DefaultCornerIsFortyLogicalPixelsIn) {
    struct Case {
        const char* what;
        shell::Monitor monitor;
        double width;
        double height;
        PhysicalPosition expected;
    };
    // The position is the far edge less the size less the margin: 1920 - 408 - 40 = 1472. At scale
    // 2 both are doubled: 1920 + 3840 - 816 - 80 = 4864. At 1.0125 they round separately, 101.25
    // to 101 and 40.5 to 41, which gives 858. For E the result would fall left of and above the
    // area, so its corner is used.
    const Case cases[] = {
        {"scale 1", monitor("A", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0), 408, 632, {1472, 368}},
        {"scale 2", monitor("B", {{1920, 0}, {3840, 2160}}, {{1920, 0}, {3840, 2080}}, 2.0), 408, 632, {4864, 736}},
        {"scales below 1 count as 1", monitor("C", {{0, 0}, {1000, 1000}}, {{0, 0}, {1000, 1000}}, 0.5), 100, 100,
         {860, 860}},
        {"half a pixel of margin rounds up", monitor("D", {{0, 0}, {1000, 1000}}, {{0, 0}, {1000, 1000}}, 1.0125),
         100, 100, {858, 858}},
        {"never left of or above the work area",
         monitor("E", {{-800, -600}, {800, 600}}, {{-800, -600}, {800, 560}}, 1.0), 900, 700, {-800, -600}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::default_corner_position(c.monitor, c.width, c.height), c.expected) << c.what;
    }
}

TEST(WindowPlacementClamp, AWindowIsOnTheMonitorItCoversMostElseTheNearest) {
    const std::vector<shell::Monitor> monitors = {
        monitor("A", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0),
        monitor("B", {{-1920, 0}, {1920, 1080}}, {{-1920, 0}, {1920, 1040}}, 1.0),
    };
    // The window covers 300 columns of B and 108 of A; moved to x = -100 it covers 100 and 308,
    // and the answer changes.
    EXPECT_EQ(core::monitor_under_window(monitors, {{-300, 100}, {408, 632}}), 1u);
    EXPECT_EQ(core::monitor_under_window(monitors, {{-100, 100}, {408, 632}}), 0u);
    EXPECT_EQ(core::monitor_under_window(monitors, {{-5000, 100}, {408, 632}}), 1u) << "nearest";
    // An empty rectangle overlaps nothing but still has a place, so a nearest monitor can be found
    // for it.
    EXPECT_EQ(core::monitor_under_window(monitors, {{3000, 3000}, {0, 0}}), 0u) << "nearest";
    EXPECT_EQ(core::monitor_under_window({}, {{0, 0}, {10, 10}}), std::nullopt);
}

// ---- on the simulated desktop ----------------------------------------------------

using testing_support::kPrimary;
using testing_support::kRight;
using Desktop = testing_support::PlacementDesktop;
using testing_support::answered;

TEST(WindowPlacementDesktop, ClampsSavedPositionsOrFallsBackToTheMainWindowsCorner) {
    Desktop desktop;
    // Takes an optional so that the same call covers a saved position and the lack of one, which
    // asks for the default corner.
    const auto clamp = [&](std::optional<PhysicalPosition> saved) {
        return answered(core::clamp_window_to_monitor(desktop.app(), saved, 408, 632));
    };
    EXPECT_EQ(clamp(PhysicalPosition{100, 508}), (std::optional{PhysicalPosition{100, 408}}));
    // A saved position is only pulled inside, without the margin: 4944 is 80 pixels right of the
    // corner at 4864 expected below, which is 40 logical pixels at scale 2.
    EXPECT_EQ(clamp(PhysicalPosition{5700, 100}), (std::optional{PhysicalPosition{4944, 100}}));
    // The main window starts on the primary monitor.
    EXPECT_EQ(clamp(std::nullopt), (std::optional{PhysicalPosition{1472, 368}}));
    auto main = *desktop.app().get_window("main");
    // Moves the main window to the other monitor, so the corner for a missing position must follow
    // it there.
    ASSERT_TRUE(main.set_position({3000, 300}));
    EXPECT_EQ(clamp(PhysicalPosition{-9000, -9000}), (std::optional{PhysicalPosition{0, 0}}))
        << "a saved place off every monitor comes to the nearest one, wherever the main window is";
    EXPECT_EQ(clamp(std::nullopt), (std::optional{PhysicalPosition{4864, 736}}));
    // A main window that cannot answer counts as none: the primary monitor is used.
    ASSERT_TRUE(main.native().destroy());
    EXPECT_EQ(clamp(std::nullopt), (std::optional{PhysicalPosition{1472, 368}}));
}

TEST(WindowPlacementDesktop, WithoutAMainWindowThePrimaryMonitorsCornerIsUsed) {
    Desktop desktop(false);
    // 1920 - 100 - 40 = 1780 and 1040 - 100 - 40 = 900.
    EXPECT_EQ(answered(core::clamp_window_to_monitor(desktop.app(), std::nullopt, 100, 100)),
              (std::optional{PhysicalPosition{1780, 900}}));
}

TEST(WindowPlacementDesktop, FitsAWindowOverTheWholeMonitorOrItsWorkArea) {
    Desktop desktop;
    auto overlay = desktop.window("overlay", {10, 10}, 300, 200);
    // The flag picks the rectangle: true covers the monitor's bounds, false its work area.
    ASSERT_TRUE(core::fit_window_to_rect(overlay, kRight, true));
    EXPECT_EQ(desktop.snapshot("overlay").position, kRight.bounds.position);
    EXPECT_EQ(desktop.snapshot("overlay").size, kRight.bounds.size);
    ASSERT_TRUE(core::fit_window_to_rect(overlay, kPrimary, false));
    EXPECT_EQ(desktop.snapshot("overlay").position, kPrimary.work_area.position);
    EXPECT_EQ(desktop.snapshot("overlay").size, kPrimary.work_area.size) << "the taskbar stays uncovered";

    // The handle outlives its window, so the next call has to answer an error instead of placing
    // anything.
    ASSERT_TRUE(overlay.native().destroy());
    const auto failed = core::fit_window_to_rect(overlay, kPrimary, true);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "the window `overlay` was destroyed");
}

TEST(WindowPlacementDesktop, ShowingAndRaisingLeaveTheFocusWhereItWas) {
    Desktop desktop;
    auto main = *desktop.app().get_window("main");
    // Gives the focus a known holder; without it the last check could not tell whether showing or
    // raising took it.
    ASSERT_TRUE(main.set_focus());
    auto reminder = desktop.window("reminder", {100, 100}, 300, 200, false);

    ASSERT_TRUE(core::show_window_without_activation(reminder, "Reminder"));
    ASSERT_TRUE(core::raise_window_topmost(reminder, "Reminder"));
    auto shown = desktop.snapshot("reminder");
    EXPECT_TRUE(shown.visible);
    EXPECT_TRUE(shown.always_on_top);
    EXPECT_FALSE(shown.focused);
    EXPECT_TRUE(desktop.snapshot("main").focused);

    // Raising again is asked of the desktop again, even when already on top.
    ASSERT_TRUE(core::raise_window_topmost(reminder, "Reminder"));
    EXPECT_TRUE(desktop.snapshot("reminder").always_on_top);
}

TEST(WindowPlacementDesktop, ShowAndRaiseFailuresAnswerTexts) {
    Desktop desktop;
    auto pet = desktop.window("pet", {100, 100}, 300, 200, false);
    ASSERT_TRUE(pet.native().destroy());
    // The error comes back as it is, with no words added about showing.
    const auto shown = core::show_window_without_activation(pet, "pet");
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error(), "the window `pet` was destroyed");
    // The text passed in differs from the window's own name, so the expected message shows where
    // each goes: the text in the added prefix, the name in the underlying error.
    const auto raised = core::raise_window_topmost(pet, "Wellness fullscreen");
    ASSERT_FALSE(raised.has_value());
    EXPECT_EQ(raised.error(), "failed to raise the Wellness fullscreen window: the window `pet` was destroyed");
}

}  // namespace
