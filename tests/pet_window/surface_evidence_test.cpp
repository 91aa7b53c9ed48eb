/*
 * Tests how raw window readings become evidence about the pet's surface and a verdict on whether
 * to recover the window. Readings and an expected region are first turned into a geometry;
 * assembling then combines that geometry with the page's probe and the monitors' work areas. The
 * verdict rests on the content frame and the input region, while the coverage entries describe
 * where each surface lies. A reading that is unknown never counts as proof of a fault in these
 * cases. Everything works on plain values, with no app or desktop running.
 */
#include "pet_window/surface_evidence.hpp"

#include <gtest/gtest.h>

namespace {

using pet_window::PixelBox;
using pet_window::RegionKind;

// Takes an origin and a size, whereas a PixelBox holds the left, top, right and bottom edges:
// rect(116, 252, 292, 380) corresponds to the box 116, 252, 408, 632.
shell::PhysicalRect rect(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    return shell::PhysicalRect{{x, y}, {w, h}};
}

// A 408 x 632 window at (1000, 200) whose web view and region are as they should be.
pet_window::SurfaceReadings healthy_readings() {
    // The frame fills the client area and the region equals the compact box for this size at scale
    // 1, so a test can spoil one reading and know that nothing else is wrong.
    pet_window::SurfaceReadings readings;
    readings.client_origin = {1000, 200};
    readings.client_size = {408, 632};
    readings.content_frame = rect(0, 0, 408, 632);
    readings.input_region = std::vector{rect(116, 252, 292, 380)};
    readings.scale_factor = 1.0;
    return readings;
}

// Builds the geometry with the expected region worked out from the same client size, always at
// scale 1. Absent hints mean that the whole compact box is expected; an empty list means that no
// region is.
pet_window::PetSurfaceGeometry measure(const pet_window::SurfaceReadings& readings,
                                       std::optional<std::vector<std::array<double, 4>>> hints = std::nullopt,
                                       bool menu = false) {
    const auto compact = pet_window::compact_region_box(static_cast<std::int32_t>(readings.client_size.width),
                                                        static_cast<std::int32_t>(readings.client_size.height), 1.0);
    return pet_window::surface_geometry_from_readings(readings, menu, false,
                                                      pet_window::expected_input_region(compact, hints, 1.0));
}

// Fills in fixed valid values around the surfaces. The result is not validated here, so a test may
// pass no surfaces at all, which validate_probe would refuse.
pet_window::Probe probe_with(std::vector<pet_window::Surface> surfaces, std::array<double, 2> viewport = {408, 632},
                             double dpr = 1.0) {
    pet_window::Probe probe;
    probe.pet_id = "pet-1";
    probe.asset_state_id = "0123abcd";
    probe.generation = 3;
    probe.observed_at_ms = 1;
    probe.viewport = viewport;
    probe.dpr = dpr;
    probe.surfaces = std::move(surfaces);
    return probe;
}

TEST(CompactRegion, HugsTheBottomRightCornerAtEveryScale) {
    // The box is 292 wide and 380 high, measured back from the far corner: 408 - 292 = 116 and 632
    // - 380 = 252.
    EXPECT_EQ(pet_window::compact_region_box(408, 632, 1.0), (PixelBox{116, 252, 408, 632}));
    // At half scale the window is no wider than the region: it spans the client width.
    const auto half = pet_window::compact_region_box(292, 316, 0.5);
    EXPECT_EQ(half[0], 0);
    EXPECT_EQ(half[2], 292);
    // A scale that is not a number gives the same box as scale 1, so no NaN reaches the pixel
    // edges.
    EXPECT_EQ(pet_window::compact_region_box(408, 632, std::nan("")), (PixelBox{116, 252, 408, 632}));
}

TEST(ExpectedRegion, IsTheBoundsOfWhatTheHintsLeaveOfTheCompactBox) {
    const PixelBox compact{116, 252, 408, 632};
    EXPECT_EQ(pet_window::expected_input_region(compact, std::nullopt, 1.0).region, compact);
    // A hint outside the compact box adds nothing to the applied region.
    auto clipped = pet_window::expected_input_region(
        compact, std::vector<std::array<double, 4>>{{0, 0, 10, 10}, {300, 300, 20, 20}}, 1.0);
    // The hint 300, 300, 20, 20 is a position and a size, so its edges are 300, 300, 320, 320. The
    // other hint ends at 10, short of the box's left edge at 116.
    EXPECT_EQ(clipped.region, (PixelBox{300, 300, 320, 320}));
    // An empty list is not the same as no list: the page named nothing, so nothing of the compact
    // box is left.
    EXPECT_FALSE(pet_window::expected_input_region(compact, std::vector<std::array<double, 4>>{}, 1.0).region);
    // Hints are logical pixels, widened to whole physical pixels.
    auto scaled = pet_window::expected_input_region(
        {0, 0, 1000, 1000}, std::vector<std::array<double, 4>>{{10.2, 10.2, 10, 10}}, 2.0);
    // The near edge is 10.2 x 2 = 20.4, rounded down to 20; the far edge is 20.2 x 2 = 40.4,
    // rounded up to 41.
    EXPECT_EQ(scaled.region, (PixelBox{20, 20, 41, 41}));
}

TEST(SurfaceGeometry, ReportsModeAndDropsTheExpectedRegionWhileTheMenuIsOpen) {
    // measure() still passes an expected region here, so it is the geometry itself that has to
    // drop it for the menu.
    auto menu = measure(healthy_readings(), std::nullopt, true);
    EXPECT_EQ(menu.mode, "menu");
    EXPECT_FALSE(menu.expected_region);
    // The key stays in the JSON with a null value, so a reader can tell "none expected" from a
    // missing field.
    EXPECT_EQ(pet_window::to_json(menu).at("expected_region"), nullptr);
    // Both flags are set, and the menu takes precedence over the tutorial.
    auto both = pet_window::surface_geometry_from_readings(healthy_readings(), true, true, std::nullopt);
    EXPECT_EQ(both.mode, "menu");
    EXPECT_EQ(pet_window::surface_geometry_from_readings(healthy_readings(), false, true, std::nullopt).mode, "tutorial");

    auto json = pet_window::to_json(measure(healthy_readings()));
    EXPECT_EQ(json.at("client_size"), base::Json::array({408, 632}));
    EXPECT_EQ(json.at("child_bounds"), base::Json::array({0, 0, 408, 632}));
    EXPECT_EQ(json.at("region_kind"), 2);
    EXPECT_EQ(json.at("region_bounds"), base::Json::array({116, 252, 408, 632}));
    EXPECT_EQ(json.at("expected_region"), base::Json::array({116, 252, 408, 632}));
    EXPECT_EQ(json.at("mode"), "compact");
}

TEST(NeedsRecovery, OnlyForAContentFrameOffTheClientOrAWrongRegion) {
    // change spoils a healthy set of readings, and hints decide which region is expected of them.
    struct Case {
        const char* what;
        std::function<void(pet_window::SurfaceReadings&)> change;
        std::optional<std::vector<std::array<double, 4>>> hints;
        bool needs_recovery;
    };
    // Only a reading that is known and wrong asks for a recovery. An unknown frame, an unset
    // region and a region of several rectangles do not, and an empty region is wrong only if
    // something was expected. In the last case the hint outside the compact box is ignored, so the
    // region of the other hint alone is right.
    const std::vector<Case> cases = {
        {"healthy", [](auto&) {}, std::nullopt, false},
        {"content frame one pixel low", [](auto& r) { r.content_frame = rect(0, 1, 408, 630); }, std::nullopt, true},
        {"content frame unknown", [](auto& r) { r.content_frame.reset(); }, std::nullopt, false},
        {"empty region where one is expected", [](auto& r) { r.input_region = std::vector<shell::PhysicalRect>{}; },
         std::nullopt, true},
        {"no region set", [](auto& r) { r.input_region.reset(); }, std::nullopt, false},
        {"region of another size", [](auto& r) { r.input_region = std::vector{rect(100, 252, 308, 380)}; },
         std::nullopt, true},
        {"complex region", [](auto& r) { r.input_region = std::vector{rect(0, 0, 5, 5), rect(9, 9, 5, 5)}; },
         std::nullopt, false},
        {"no hints left: empty region expected and found",
         [](auto& r) { r.input_region = std::vector<shell::PhysicalRect>{}; }, std::vector<std::array<double, 4>>{},
         false},
        {"hint partly outside the compact box",
         [](auto& r) { r.input_region = std::vector{rect(300, 300, 20, 20)}; },
         std::vector<std::array<double, 4>>{{0, 0, 10, 10}, {300, 300, 20, 20}}, false},
    };
    for (const auto& c : cases) {
        // Starts from fresh readings each time, so that one case's change cannot leak into the
        // next.
        auto readings = healthy_readings();
        c.change(readings);
        auto evidence = pet_window::assemble_surface_evidence(measure(readings, c.hints),
                                                              probe_with({{"pet", {116, 340, 408, 632}, 1}}), std::nullopt);
        EXPECT_EQ(evidence.needs_recovery, c.needs_recovery) << c.what;
    }
    // The same empty region that asks for a recovery in the table above is accepted here, because
    // the open menu leaves no expected region to compare it with.
    auto menu = pet_window::assemble_surface_evidence(
        pet_window::surface_geometry_from_readings(
            [] {
                auto r = healthy_readings();
                r.input_region = std::vector<shell::PhysicalRect>{};
                return r;
            }(),
            true, false, std::nullopt),
        probe_with({{"pet", {116, 340, 408, 632}, 1}}), std::nullopt);
    EXPECT_FALSE(menu.needs_recovery) << "no region is expected while the menu is open";
}

TEST(SurfaceCoverageEvidence, PlacesSurfacesOnTheWindowAndTheMonitors) {
    const auto geometry = measure(healthy_readings());
    // The monitor ends 300 px below the window's top: the stage (y 340...632) lies below it.
    std::vector<shell::Monitor> monitors{{"a", rect(0, 0, 1920, 500), rect(0, 0, 1920, 500), 1.0}};
    auto areas = pet_window::monitor_work_areas_in_client({1000, 200}, monitors);
    ASSERT_EQ(areas.size(), 1u);
    // Work areas are moved into client coordinates by taking off the client origin: 0 - 1000, 0 -
    // 200, 1920 - 1000 and 500 - 200.
    EXPECT_EQ(areas[0], (pet_window::SurfaceRect{-1000, -200, 920, 300}));

    // The pet starts at y 340, below the work area's end at 300, while the bubble ends at y 100
    // and lies wholly inside it.
    auto evidence = pet_window::assemble_surface_evidence(
        geometry, probe_with({{"pet", {116, 340, 408, 632}, 1}, {"skill_bubble", {0, 0, 100, 100}, 0.5}}), areas);
    ASSERT_EQ(evidence.surface_coverage.size(), 2u);
    const auto& stage = evidence.surface_coverage[0];
    EXPECT_EQ(stage.screen_coverage, 0.0);
    EXPECT_EQ(stage.screen_status, "outside");
    // Being off the monitor does not affect the other measures: the pet's rect still lies within
    // both the client area and the input region.
    EXPECT_EQ(stage.client_coverage, 1.0);
    EXPECT_EQ(stage.region_coverage, 1.0);
    const auto& bubble = evidence.surface_coverage[1];
    EXPECT_EQ(bubble.screen_status, "contained");
    // The bubble ends at 100 on both axes, and the region starts only at x 116 and y 252.
    EXPECT_EQ(bubble.region_coverage, 0.0);
    // The page's own figure is carried through as given; it is not worked out from the rectangles.
    EXPECT_EQ(bubble.ancestor_coverage, 0.5);
    EXPECT_EQ(evidence.monitor_count, 1u);

    auto json = pet_window::to_json(evidence);
    EXPECT_EQ(json.at("renderer_generation"), 3);
    EXPECT_EQ(json.at("surface_coverage").at(0).at("kind"), "pet");

    // 99.99995 % inside still counts as contained.
    std::vector<pet_window::SurfaceRect> almost{{0, 0, 1000000, 999999.5}};
    // The area covers 999.9995 of 1000 rows, a share of 0.9999995. The status allows for such a
    // small shortfall and does not demand exactly 1.
    auto big = pet_window::surface_coverage_entry({"pet", {0, 0, 1000, 1000}, 1}, probe_with({}, {1000, 1000}),
                                                  [] {
                                                      pet_window::PetSurfaceGeometry g;
                                                      g.client_size = {1000, 1000};
                                                      g.child_bounds = PixelBox{0, 0, 1000, 1000};
                                                      return g;
                                                  }(),
                                                  true, std::vector<pet_window::SurfaceRect>{{0, 0, 1000, 999.9995}});
    EXPECT_EQ(big.screen_status, "contained");
}

TEST(SurfaceCoverageEvidence, AViewportThatIsNotTheContentFrameLeavesThePlacementUnknown) {
    auto readings = healthy_readings();
    // The viewport of 400 x 300 at dpr 2 stands for 800 x 600 pixels. A frame 803 wide is 3 pixels
    // off, one more than size_matches_scale allows.
    readings.client_size = {803, 600};
    readings.content_frame = rect(0, 0, 803, 600);
    auto evidence = pet_window::assemble_surface_evidence(
        measure(readings), probe_with({{"pet", {0, 0, 10, 10}, 1}}, {400, 300}, 2.0),
        std::vector<pet_window::SurfaceRect>{{0, 0, 5000, 5000}});
    EXPECT_FALSE(evidence.viewport_matches_child);
    const auto& entry = evidence.surface_coverage.at(0);
    // Without a match the page's coordinates cannot be placed on the window, so these measures are
    // left empty; a 0 would wrongly claim that the surface is not covered.
    EXPECT_FALSE(entry.client_coverage);
    EXPECT_FALSE(entry.region_coverage);
    EXPECT_FALSE(entry.screen_coverage);
    EXPECT_EQ(entry.screen_status, "unknown");
    // This one compares the surface with the page's own viewport, so it is known without any
    // placement.
    EXPECT_EQ(entry.viewport_coverage, 1.0);

    // An empty list of work areas counts as not knowing the monitors: the count is absent and not
    // 0, and the status is "unknown" and not "outside".
    auto no_monitors = pet_window::assemble_surface_evidence(measure(healthy_readings()),
                                                             probe_with({{"pet", {0, 0, 10, 10}, 1}}),
                                                             std::vector<pet_window::SurfaceRect>{});
    EXPECT_FALSE(no_monitors.monitor_count);
    EXPECT_EQ(no_monitors.surface_coverage.at(0).screen_status, "unknown");
}

}  // namespace
