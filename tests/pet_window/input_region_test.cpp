/*
 * Checks that two lists of rectangles count as the same input area exactly when their unions cover
 * the same pixels. One table drives the work: each row pairs a given list with a list read back
 * and the expected answer, and the loop at the end compares them in both argument orders.
 */
#include "pet_window/input_region.hpp"

#include <gtest/gtest.h>

namespace {

using shell::PhysicalRect;
using Rects = std::vector<PhysicalRect>;

PhysicalRect rect(int x, int y, unsigned w, unsigned h) { return PhysicalRect{{x, y}, {w, h}}; }

// What an X server hands back for a region it was given: the same pixels, cut into
// bands and joined where rectangles touch or overlap.
TEST(PetInputArea, RegionsCompareByThePixelsTheyCoverNotByTheirRectangles) {
    struct Case {
        const char* what;
        Rects given;
        Rects read;
        bool same;
    };
    const Case cases[] = {
        {"identical", {rect(10, 10, 50, 20)}, {rect(10, 10, 50, 20)}, true},
        {"two rows stacked, read as one", {rect(0, 0, 40, 10), rect(0, 10, 40, 10)}, {rect(0, 0, 40, 20)}, true},
        {"overlapping outline rows, read as bands",
         {rect(10, 0, 30, 12), rect(0, 10, 50, 10)},
         {rect(10, 0, 30, 10), rect(0, 10, 50, 10)},
         true},
        {"side by side, read as one", {rect(0, 0, 10, 10), rect(10, 0, 10, 10)}, {rect(0, 0, 20, 10)}, true},
        {"order does not matter", {rect(0, 0, 5, 5), rect(20, 20, 5, 5)}, {rect(20, 20, 5, 5), rect(0, 0, 5, 5)}, true},
        {"empty rectangles cover nothing", {rect(0, 0, 5, 5), rect(9, 9, 0, 4)}, {rect(0, 0, 5, 5)}, true},
        {"both empty", {}, {}, true},
        {"a pixel short", {rect(0, 0, 40, 20)}, {rect(0, 0, 40, 19)}, false},
        {"a hole", {rect(0, 0, 30, 10)}, {rect(0, 0, 10, 10), rect(11, 0, 19, 10)}, false},
        {"moved", {rect(0, 0, 10, 10)}, {rect(1, 0, 10, 10)}, false},
        {"nothing read back", {rect(0, 0, 10, 10)}, {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pet_window::same_input_area(c.given, c.read), c.same) << c.what;
        // The swapped call catches a comparison that only asks whether one list covers the other.
        // For "a pixel short", 40 x 20 contains 40 x 19, so such a one-sided check would pass in
        // one order and fail in the other.
        EXPECT_EQ(pet_window::same_input_area(c.read, c.given), c.same) << c.what << " (swapped)";
    }
}

}  // namespace
