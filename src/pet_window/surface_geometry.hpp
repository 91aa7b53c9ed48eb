#pragma once
// Plane geometry for the pet page's surfaces: how much of a rectangle a set of
// rectangles covers, and whether a physical size is a logical size at a scale.
// Rectangles are [left, top, right, bottom]; nothing here touches a window.
#include <array>
#include <vector>

namespace pet_window {

using SurfaceRect = std::array<double, 4>;

// Finite, within +-1000000 on every edge, with a positive width and height.
bool is_valid_surface_rect(const SurfaceRect& rect);

// True when both physical lengths are the logical ones times `scale`, within 2 px
// per axis. Any input that is not finite and positive gives false.
bool size_matches_scale(std::array<double, 2> logical, std::array<double, 2> physical, double scale);

// The covers clipped to the target, in order, keeping only valid rectangles. A NaN
// edge of a cover takes the target's edge.
std::vector<SurfaceRect> clip_cover_rects(const SurfaceRect& target, const std::vector<SurfaceRect>& covers);

// The [top, bottom] intervals of the rectangles that span the whole strip xa..xb.
std::vector<std::array<double, 2>> strip_intervals(const std::vector<SurfaceRect>& rects, double xa, double xb);

// Which fraction (0 ... 1) of `target` lies inside the union of `covers`.
// Overlaps count once; an invalid target covers nothing.
double surface_coverage(const SurfaceRect& target, const std::vector<SurfaceRect>& covers);

}  // namespace pet_window
