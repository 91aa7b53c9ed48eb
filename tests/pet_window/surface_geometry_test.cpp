/*
 * Tests the plain geometry beneath the surface evidence: the share of a rectangle covered by
 * others, whether a logical size fits a physical one at a scale, and which rectangles are
 * acceptable. The functions depend only on their arguments, so the cases are numbers alone, with
 * stress on limits and on NaN, infinite and empty input.
 */
#include "pet_window/surface_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using pet_window::SurfaceRect;

// Rectangles are given as left, top, right and bottom edges; expected is a share of the target's
// area from 0 to 1.
struct CoverageCase {
    std::string name;
    SurfaceRect target;
    std::vector<SurfaceRect> covers;
    double expected;
};

class SurfaceCoverage : public testing::TestWithParam<CoverageCase> {};

TEST_P(SurfaceCoverage, CountsTheUnionOnce) {
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ(pet_window::surface_coverage(c.target, c.covers), c.expected);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// In CrossOfTwoBands the bands cover 20 + 20 - 4 = 36 of 100, as the shared middle counts once. A
// NaN left edge falls back to the target's 0, so that cover spans 0 to 5, which is half. A target
// without area gives 0 and no division by zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, SurfaceCoverage,
    testing::Values(CoverageCase{"Whole", {0, 0, 10, 10}, {{0, 0, 10, 10}}, 1.0},
                    CoverageCase{"RightHalf", {0, 0, 10, 10}, {{5, 0, 20, 10}}, 0.5},
                    CoverageCase{"TwoHalves", {0, 0, 10, 10}, {{0, 0, 5, 10}, {5, 0, 10, 10}}, 1.0},
                    CoverageCase{"OverlapCountedOnce", {0, 0, 10, 10}, {{0, 0, 6, 10}, {4, 0, 10, 10}}, 1.0},
                    CoverageCase{"TouchingEdgeOnly", {0, 0, 10, 10}, {{10, 0, 20, 10}}, 0.0},
                    CoverageCase{"NoCovers", {0, 0, 10, 10}, {}, 0.0},
                    CoverageCase{"ZeroWidthTarget", {0, 0, 0, 10}, {{0, 0, 10, 10}}, 0.0},
                    CoverageCase{"CrossOfTwoBands", {0, 0, 10, 10}, {{0, 4, 10, 6}, {4, 0, 6, 10}}, 0.36},
                    CoverageCase{"NestedCover", {0, 0, 10, 10}, {{0, 0, 10, 10}, {2, 2, 4, 4}}, 1.0},
                    CoverageCase{"NaNEdgeTakesTargets", {0, 0, 10, 10}, {{kNaN, 0, 5, 10}}, 0.5},
                    CoverageCase{"QuarterCorner", {0, 0, 10, 10}, {{5, 5, 50, 50}}, 0.25}),
    [](const testing::TestParamInfo<CoverageCase>& param_info) { return param_info.param.name; });

TEST(SizeMatchesScale, AllowsTwoPixelsPerAxisAndRefusesNonsense) {
    // 400 x 300 at scale 2 is 800 x 600, so 802 x 598 is two off on each axis and just passes; 803
    // is three off.
    EXPECT_TRUE(pet_window::size_matches_scale({400, 300}, {802, 598}, 2));
    EXPECT_FALSE(pet_window::size_matches_scale({400, 300}, {803, 600}, 2));
    EXPECT_FALSE(pet_window::size_matches_scale({400, 300}, {800, 600}, 0));
    EXPECT_FALSE(pet_window::size_matches_scale({400, 300}, {800, 600}, std::nan("")));
    // The sizes agree exactly, yet an empty size is refused.
    EXPECT_FALSE(pet_window::size_matches_scale({0, 0}, {0, 0}, 1));
}

TEST(SurfaceRectValidity, BoundsEveryEdge) {
    // The limit of 1000000 either way is itself allowed; half a pixel beyond it is not.
    EXPECT_TRUE(pet_window::is_valid_surface_rect({-1000000, 0, 1000000, 1}));
    EXPECT_FALSE(pet_window::is_valid_surface_rect({-1000000.5, 0, 0, 1}));
    EXPECT_FALSE(pet_window::is_valid_surface_rect({0, 0, 0, 10}));
    EXPECT_FALSE(pet_window::is_valid_surface_rect({0, 0, std::numeric_limits<double>::infinity(), 10}));
}

}  // namespace
