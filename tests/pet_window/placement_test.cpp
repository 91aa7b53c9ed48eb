/*
 * Checks how the pet window is placed from a point meant for its visible stage, how the stage is
 * found again inside a real window, and which monitor the pet counts as being on. The first tests
 * feed plain values through the geometry functions in tables, covering rounding, saturation, NaN
 * and infinity. The later ones build a simulated desktop, with log capture where messages matter,
 * and ask the same questions of windows on a primary and a right-hand monitor. Both halves share
 * one geometry: at scale 1 the stage is 292 pixels square and sits at (116, 340) in a 408 by 632
 * window.
 */
#include "pet_window/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pet_window/layout.hpp"
#include "support/log_capture.hpp"
#include "support/placement_desktop.hpp"

namespace {

using core::MonitorWorkArea;
using shell::PhysicalPosition;
using shell::PhysicalRect;
using testing_support::answered;
using testing_support::kPrimary;
using testing_support::kRight;
using Desktop = testing_support::PlacementDesktop;

// Inputs at the edges of 32-bit pixel coordinates, where plain integer arithmetic would overflow.
// kMin has no positive counterpart, so -kMax is kMin + 1, and the tables below can tell a clamped
// offset from a clamped result.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kMaxLength = std::numeric_limits<std::uint32_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---- the pet window origin and its visible stage ----------------------------------

TEST(PetPlacementOrigin, PutsTheStageCornerOnThePoint) {
    const MonitorWorkArea plain{0, 0, 1000, 1000, 1.0};
    // Begins where the plain monitor ends, at x = 1000. At this monitor's scale a 292 stage placed
    // at x = 700 is 584 wide and crosses over to 1284, while a 73 stage is 146 wide and ends at
    // 846.
    const MonitorWorkArea doubled{1000, 0, 1000, 1000, 2.0};
    struct Case {
        const char* what;
        std::vector<MonitorWorkArea> monitors;
        PhysicalPosition stage;
        double pet_scale;
        PhysicalPosition expected;
    };
    // Each expected origin is the stage point minus the layout offset times the monitor scale. At
    // scale 1.5 the offset (116, 340) becomes (174, 510), so (-1000, 100) gives (-1174, -410). The
    // offset is clamped before the subtraction: on the absurd scale it stops at kMax, so x is 0 -
    // kMax, one above kMin, while y would pass the lower limit and is clamped again to kMin.
    const Case cases[] = {
        {"scale 1 on a scale-1 monitor", {plain}, {500, 700}, 1.0, {384, 360}},
        {"no monitor counts as scale 1", {}, {500, 700}, 1.0, {384, 360}},
        {"scale 0.25 at monitor scale 2", {doubled}, {1500, 500}, 0.25, {1281, 324}},
        {"scale 0.25: half a pixel of left offset rounds up", {plain}, {700, 0}, 0.25, {590, -88}},
        {"scale 1.8 at monitor scale 1", {plain}, {600, 700}, 1.8, {391, 88}},
        {"scale 1.8 at monitor scale 2", {doubled}, {1500, 300}, 1.8, {1082, -924}},
        {"scales above 1.8 are 1.8", {doubled}, {1500, 300}, 7.0, {1082, -924}},
        // The stage square decides the monitor: 73 pixels stay on the plain one,
        // 292 (1.0 and NaN alike) reach over to the doubled one.
        {"a small stage stays on its monitor", {plain, doubled}, {700, 0}, 0.25, {590, -88}},
        {"scale 1 reaches the doubled monitor", {plain, doubled}, {700, 0}, 1.0, {468, -680}},
        {"NaN is scale 1", {plain, doubled}, {700, 0}, kNaN, {468, -680}},
        {"infinity is scale 1", {plain, doubled}, {700, 0}, kInf, {468, -680}},
        {"negative origins at scale 1.5", {{-1920, -200, 1920, 1080, 1.5}}, {-1000, 100}, 1.0, {-1174, -410}},
        {"subtraction saturates at the lower limit", {}, {kMin, kMin + 5}, 1.0, {kMin, kMin}},
        {"offsets saturate on an absurd scale", {{0, 0, 1000, 1000, 1e12}}, {0, kMin + 1}, 1.0, {-kMax, kMin}},
        {"an infinite monitor scale saturates too", {{0, 0, 1000, 1000, kInf}}, {10, 10}, 1.0,
         {10 - kMax, 10 - kMax}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pet_window::pet_window_origin_from_stage_point(c.monitors, c.stage, c.pet_scale), c.expected) << c.what;
    }
}


// A desktop's large text draws the pet's page that much larger: the monitors' scales for
// the pet's layout carry it, from 1 to 4, and an unreadable one counts as 1.
TEST(PetPlacementTextScale, TheWorkAreasAndMonitorRectsCountTheTextScale) {
    const struct {
        double scale_factor, text_scale, expected;
    } cases[] = {
        {1.0, 1.0, 1.0}, {1.0, 1.25, 1.25}, {1.0, 2.0, 2.0}, {2.0, 1.5, 3.0},
        {1.0, 0.75, 1.0}, {1.0, 9.0, 4.0},  {1.0, kNaN, 1.0}, {kNaN, 1.5, 1.5},
    };
    // The expected value is the display scale times the text scale after the latter is held to 1
    // to 4: 2.0 x 1.5 gives 3.0, but 1.0 x 9.0 gives 4.0 and 1.0 x 0.75 stays at 1.0.
    for (const auto& each : cases) {
        shell::Monitor monitor;
        monitor.work_area = PhysicalRect{{0, 0}, {1920, 1080}};
        monitor.scale_factor = each.scale_factor;
        monitor.text_scale = each.text_scale;
        const std::vector<shell::Monitor> monitors{monitor};
        EXPECT_DOUBLE_EQ(pet_window::monitor_rect(monitor).scale_factor, each.expected)
            << each.scale_factor << " x " << each.text_scale;
        // The row whose display scale is NaN is checked through monitor_rect only.
        if (std::isfinite(each.scale_factor)) {
            EXPECT_DOUBLE_EQ(pet_window::pet_work_areas(monitors).front().scale, each.expected)
                << each.scale_factor << " x " << each.text_scale;
        }
    }
    // The stage's corner lands on the point at a text scale of 1.5: the layout's offsets
    // (116, 340) count half as much again.
    shell::Monitor large_text;
    large_text.work_area = PhysicalRect{{0, 0}, {1920, 1080}};
    large_text.text_scale = 1.5;
    const std::vector<shell::Monitor> monitors{large_text};
    // The work areas are passed on as produced, so this covers the two steps together: 1000 - 174
    // = 826 and 600 - 510 = 90.
    EXPECT_EQ(pet_window::pet_window_origin_from_stage_point(pet_window::pet_work_areas(monitors), {1000, 600}, 1.0),
              (PhysicalPosition{826, 90}));
}

TEST(PetPlacementVisibleStage, ScalesTheLayoutOntoTheRealWindow) {
    const auto normal = pet_window::layout_for_scale(1.0);
    const auto small = pet_window::layout_for_scale(0.25);
    struct Case {
        const char* what;
        PhysicalPosition position;
        shell::PhysicalSize size;
        pet_window::PetWindowLayout layout;
        PhysicalRect expected;
    };
    // Offsets stretch with their own axis, but the stage stays square and takes the smaller ratio.
    // In the squashed case the height is halved: x is still 100 + 116, y is 200 + 170, and the
    // side is 146. In the last case the y offset would exceed kMax, so it stops there and kMin +
    // kMax gives -1; the side still follows the unstretched width.
    const Case cases[] = {
        {"logical size", {100, 200}, {408, 632}, normal, {{216, 540}, {292, 292}}},
        {"twice the size", {-3000, -50}, {816, 1264}, normal, {{-2768, 630}, {584, 584}}},
        {"squashed: the smaller side wins", {100, 200}, {408, 316}, normal, {{216, 370}, {146, 146}}},
        {"half a pixel rounds up", {0, 0}, {292, 161}, small, {{110, 88}, {73, 73}}},
        {"empty window", {5, 5}, {0, 0}, normal, {{5, 5}, {0, 0}}},
        {"the addition saturates", {kMax - 10, 0}, {408, 632}, normal, {{kMax, 340}, {292, 292}}},
        {"offsets stop at the signed limit", {0, kMin}, {408, kMaxLength}, normal, {{116, -1}, {292, 292}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pet_window::visible_stage_square(c.position, c.size, c.layout), c.expected) << c.what;
    }
}

// ---- on the simulated desktop ----------------------------------------------------

std::optional<shell::Monitor> display_of(Desktop& desktop, const shell::Window& pet) {
    return answered(pet_window::select_display_from_pet_geometry(desktop.app(), pet));
}

TEST(PetPlacementDesktop, PlacesThePetWindowOnTheApplicationsMonitors) {
    Desktop desktop;
    EXPECT_EQ(pet_window::place_pet_window_on_monitors(desktop.app(), {500, 700}, 1.0), (PhysicalPosition{384, 360}));
    // The right monitor has scale 2, so the offsets are 232 and 680.
    EXPECT_EQ(pet_window::place_pet_window_on_monitors(desktop.app(), {3000, 1000}, 1.0), (PhysicalPosition{2768, 320}));
}


TEST(PetPlacementDesktop, TheDisplayIsWhereTheStageIsNotWhereTheWindowIs) {
    Desktop desktop;
    desktop.manage_state(1.0);
    testing_support::LogCapture log;
    // Most of the window is on the primary monitor, most of its stage on the right one.
    auto pet = desktop.window("pet", {1700, 100}, 408, 632);
    // The stage spans x from 1816 to 2108 here. After the move below it spans 1616 to 1908, which
    // brings the answer back to the primary monitor.
    EXPECT_EQ(display_of(desktop, pet), std::optional{kRight});
    ASSERT_TRUE(pet.set_position({1500, 100}));
    EXPECT_EQ(display_of(desktop, pet), std::optional{kPrimary});
    EXPECT_TRUE(log.lines().empty());
}


TEST(PetPlacementDesktop, UnreadablePetGeometryIsLoggedAndFallsBackToTheWindowsMonitor) {
    // The captured lines are compared as a whole vector, so each case requires exactly one
    // message, made of this prefix and the cause.
    const std::string prefix = "[wellness] failed to select display from visible pet geometry; falling back: ";
    {
        Desktop desktop;  // no application state to read the layout from
        testing_support::LogCapture log;
        auto pet = desktop.window("pet", {1700, 100}, 408, 632);
        // The same window geometry gives kRight when the stage can be read, so kPrimary here shows
        // that the window itself decided.
        EXPECT_EQ(display_of(desktop, pet), std::optional{kPrimary});
        EXPECT_EQ(log.lines(), std::vector<std::string>{prefix + "the application state is not ready"});
    }
    {
        Desktop desktop;
        // The state exists this time, but its settings lock is poisoned, so the layout still can't
        // be read.
        desktop.manage_state(1.0)->settings.poison();
        testing_support::LogCapture log;
        auto pet = desktop.window("pet", {1700, 100}, 408, 632);
        EXPECT_EQ(display_of(desktop, pet), std::optional{kPrimary});
        EXPECT_EQ(log.lines(), std::vector<std::string>{prefix + "poisoned lock: another task failed inside"});
    }
    {
        Desktop desktop;
        desktop.manage_state(1.0);
        testing_support::LogCapture log;
        auto pet = desktop.window("pet", {1700, 100}, 408, 632);
        ASSERT_TRUE(pet.native().destroy());
        // Called directly rather than through display_of, because the failed result itself is
        // examined. With the window gone the fallback fails too: the first failure is logged and
        // the caller also receives an error.
        const auto answer = pet_window::select_display_from_pet_geometry(desktop.app(), pet);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "the window `pet` was destroyed");
        EXPECT_EQ(log.lines(), std::vector<std::string>{prefix + "the window `pet` was destroyed"});
    }
}


TEST(PetPlacementDesktop, AStageOffEveryMonitorFallsBackWithoutLogging) {
    Desktop desktop;
    desktop.manage_state(1.0);
    testing_support::LogCapture log;
    auto pet = desktop.window("pet", {9000, 100}, 408, 632);
    // The geometry is readable and merely overlaps no monitor, which is an ordinary outcome rather
    // than a failure, hence the empty log.
    EXPECT_EQ(display_of(desktop, pet), std::optional{kRight}) << "the nearest";
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
