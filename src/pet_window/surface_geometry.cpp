/*
 * Computes covered area by sweeping vertical strips. Covers are clipped to the target, and their
 * left and right edges cut the plane into strips. In each strip the vertical intervals are merged
 * into one length, which is multiplied by the strip's width and summed. The same validity test
 * guards the target and each clipped cover, so the sweep meets only finite edges. The results
 * depend on the arguments alone.
 */
#include "pet_window/surface_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace pet_window {
namespace {

constexpr double kRectLimit = 1'000'000.0;

// IEEE total order, so the sweep never depends on how a sort treats -0 and +0.
bool total_less(double a, double b) {
    std::int64_t ia = 0;
    std::int64_t ib = 0;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    // Negative doubles grow in bit pattern as they fall in value, so as integers -2.0 would sort
    // above -1.0. For a negative input the mask is 63 ones, which reverses that order and keeps
    // the sign bit; for the others it is zero.
    ia ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(ia >> 63) >> 1);
    ib ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(ib >> 63) >> 1);
    return ia < ib;
}

bool positive_finite(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

bool is_valid_surface_rect(const SurfaceRect& rect) {
    for (double edge : rect) {
        if (!std::isfinite(edge) || std::fabs(edge) > kRectLimit) return false;
    }
    // Strict comparisons reject zero width or height, so the area that surface_coverage divides by
    // is positive.
    return rect[2] > rect[0] && rect[3] > rect[1];
}

bool size_matches_scale(std::array<double, 2> logical, std::array<double, 2> physical, double scale) {
    if (!positive_finite(scale)) return false;
    for (int axis = 0; axis < 2; ++axis) {
        if (!positive_finite(logical[axis]) || !positive_finite(physical[axis])) return false;
        if (std::fabs(physical[axis] - logical[axis] * scale) > 2.0) return false;
    }
    return true;
}

std::vector<SurfaceRect> clip_cover_rects(const SurfaceRect& target, const std::vector<SurfaceRect>& covers) {
    std::vector<SurfaceRect> kept;
    kept.reserve(covers.size());
    for (const auto& cover : covers) {
        // fmax/fmin answer the other operand for NaN: the target's edge.
        SurfaceRect clipped{std::fmax(target[0], cover[0]), std::fmax(target[1], cover[1]),
                            std::fmin(target[2], cover[2]), std::fmin(target[3], cover[3])};
        // A cover beside the target comes out inverted and is dropped here: target [0,0,10,10] and
        // cover [12,0,20,10] give left 12, right 10.
        if (is_valid_surface_rect(clipped)) kept.push_back(clipped);
    }
    return kept;
}

std::vector<std::array<double, 2>> strip_intervals(const std::vector<SurfaceRect>& rects, double xa, double xb) {
    std::vector<std::array<double, 2>> intervals;
    for (const auto& rect : rects) {
        // Strips are cut at each kept edge, so no rectangle can end inside one: it spans the strip
        // or misses it.
        if (rect[0] <= xa && rect[2] >= xb) intervals.push_back({rect[1], rect[3]});
    }
    return intervals;
}

double surface_coverage(const SurfaceRect& target, const std::vector<SurfaceRect>& covers) {
    if (!is_valid_surface_rect(target)) return 0.0;
    const auto kept = clip_cover_rects(target, covers);
    std::vector<double> edges;
    edges.reserve(kept.size() * 2);
    for (const auto& rect : kept) {
        edges.push_back(rect[0]);
        edges.push_back(rect[2]);
    }
    std::sort(edges.begin(), edges.end(), total_less);
    // Shared edges would only add strips of zero width. -0 and +0 sort side by side and compare
    // equal, so they merge too.
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    double covered = 0.0;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const double xa = edges[i];
        const double xb = edges[i + 1];
        auto intervals = strip_intervals(kept, xa, xb);
        std::sort(intervals.begin(), intervals.end(),
                  [](const auto& a, const auto& b) { return total_less(a[0], b[0]); });
        double reach = -std::numeric_limits<double>::infinity();
        double length = 0.0;
        for (const auto& [y0, y1] : intervals) {
            // Only the part below what is already covered counts. Intervals [0,4], [2,6], [3,5]
            // add 4, 2 and 0, so the length is 6.
            length += std::max(0.0, y1 - std::max(y0, reach));
            reach = std::max(reach, y1);
        }
        covered += length * (xb - xa);
    }
    const double area = (target[2] - target[0]) * (target[3] - target[1]);
    // Rounding in the sum can push the ratio slightly past 1.
    return std::clamp(covered / area, 0.0, 1.0);
}

}  // namespace pet_window
