/*
 * Turns raw readings of the pet window into a geometry record, then sets the page's probed
 * surfaces against it to tell how much of each one lies within the viewport, the window, the input
 * region and the monitors. surface_geometry_from_readings builds the record,
 * assemble_surface_evidence combines it with the probe and decides whether a recovery is needed,
 * and to_json writes either result out. A value that could not be established stays an empty
 * optional on the way and ends up as null.
 */
#include "pet_window/surface_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>


namespace pet_window {
namespace {

constexpr auto kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr auto kI32Max = std::numeric_limits<std::int32_t>::max();

// Adds in 64 bits and then clamps, so a far edge stops at the limit instead of wrapping:
// 2147483640 plus a width of 100 gives 2147483647.
std::int32_t saturating_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(a + b, kI32Min, kI32Max));
}

// Sizes above the signed maximum are capped, since a plain cast would make them negative:
// 3000000000 becomes 2147483647.
std::int32_t to_i32(std::uint32_t value) { return static_cast<std::int32_t>(std::min<std::uint32_t>(value, kI32Max)); }

base::Json box_json(const std::optional<PixelBox>& box) {
    if (!box) return nullptr;
    return base::Json::array({(*box)[0], (*box)[1], (*box)[2], (*box)[3]});
}

base::Json optional_number(const std::optional<double>& value) {
    if (!value) return nullptr;
    return *value;
}

}  // namespace

// Joins the rectangles into one bounding box, gaps included: 10 by 10 at (0, 0) and 10 by 10 at
// (20, 5) give [0, 0, 30, 15]. With no rectangle of any area the region inside stays empty, which
// means that an empty region is expected.
ExpectedRegion expected_region_from_rects(const std::vector<shell::PhysicalRect>& rects) {
    std::optional<PixelBox> bounds;
    for (const auto& rect : rects) {
        // A rectangle without area covers nothing, yet its position would still stretch the box.
        if (rect.size.width == 0 || rect.size.height == 0) continue;
        const PixelBox box{rect.position.x, rect.position.y, saturating_add(rect.position.x, rect.size.width),
                           saturating_add(rect.position.y, rect.size.height)};
        // The first box starts the bounds as it is; starting from zeros would always pull in the
        // origin.
        if (!bounds) {
            bounds = box;
            continue;
        }
        bounds = PixelBox{std::min((*bounds)[0], box[0]), std::min((*bounds)[1], box[1]),
                          std::max((*bounds)[2], box[2]), std::max((*bounds)[3], box[3])};
    }
    return ExpectedRegion{bounds};
}

PetSurfaceGeometry surface_geometry_from_readings(const SurfaceReadings& readings, bool skill_menu_open,
                                                  bool tutorial_region, std::optional<ExpectedRegion> expected) {
    PetSurfaceGeometry geometry;
    geometry.client_size = {to_i32(readings.client_size.width), to_i32(readings.client_size.height)};
    if (const auto& frame = readings.content_frame) {
        // Unlike the region boxes, which hold edges, this one holds a position and a size, so its
        // last two numbers must not be read as right and bottom.
        geometry.child_bounds = PixelBox{frame->position.x, frame->position.y, to_i32(frame->size.width),
                                         to_i32(frame->size.height)};
    }
    // A region that was never set skips this block and keeps the kind None without bounds, whereas
    // a list that is set but has no area is reported as Empty.
    if (const auto& region = readings.input_region) {
        std::optional<PixelBox> bounds;
        std::size_t pieces = 0;
        for (const auto& rect : *region) {
            if (rect.size.width == 0 || rect.size.height == 0) continue;
            ++pieces;
            const PixelBox box{rect.position.x, rect.position.y, saturating_add(rect.position.x, rect.size.width),
                               saturating_add(rect.position.y, rect.size.height)};
            if (!bounds) {
                bounds = box;
            } else {
                bounds = PixelBox{std::min((*bounds)[0], box[0]), std::min((*bounds)[1], box[1]),
                                  std::max((*bounds)[2], box[2]), std::max((*bounds)[3], box[3])};
            }
        }
        // The pieces are counted, not merged, so two touching rectangles are Complex even when
        // together they form one rectangle.
        geometry.region_kind = pieces == 0 ? RegionKind::Empty : pieces == 1 ? RegionKind::Simple : RegionKind::Complex;
        // An empty region's box is all zeros, as a region box read back reports it.
        geometry.region_bounds = bounds.value_or(PixelBox{0, 0, 0, 0});
    }
    // Left out while the menu is open, which makes region_mismatch answer false for that whole
    // time.
    if (!skill_menu_open) geometry.expected_region = expected;
    geometry.scale_factor = readings.scale_factor;
    // An open menu wins over a tutorial when both flags are set.
    geometry.mode = skill_menu_open ? "menu" : tutorial_region ? "tutorial" : "compact";
    return geometry;
}

bool child_bounds_mismatch(const PetSurfaceGeometry& geometry) {
    if (!geometry.child_bounds) return false;
    // The frame must match to the pixel, in position and size: for a 400 by 300 client, [0, 0,
    // 400, 290] is a mismatch. A frame that is not known does not count as one.
    const PixelBox whole{0, 0, geometry.client_size[0], geometry.client_size[1]};
    return *geometry.child_bounds != whole;
}

bool region_mismatch(const PetSurfaceGeometry& geometry) {
    if (!geometry.expected_region) return false;
    const auto& expected = geometry.expected_region->region;
    switch (geometry.region_kind) {
        case RegionKind::None:
        case RegionKind::Complex: return false;
        case RegionKind::Empty: return expected.has_value();
        // Both boxes hold edges here, so they compare directly. A single rectangle is also wrong
        // when an empty region was expected.
        case RegionKind::Simple: return !expected || !geometry.region_bounds || *geometry.region_bounds != *expected;
    }
    return false;
}

std::vector<SurfaceRect> monitor_work_areas_in_client(shell::PhysicalPosition client_origin,
                                                      const std::vector<shell::Monitor>& monitors) {
    std::vector<SurfaceRect> rects;
    rects.reserve(monitors.size());
    for (const auto& monitor : monitors) {
        const auto& area = monitor.work_area;
        // Converted to double before the subtraction, so distant coordinates cannot overflow. With
        // the client at x 100, a work area from -1920 to 0 becomes -2020 to -100.
        const double x = static_cast<double>(area.position.x) - client_origin.x;
        const double y = static_cast<double>(area.position.y) - client_origin.y;
        rects.push_back({x, y, x + area.size.width, y + area.size.height});
    }
    return rects;
}

PetSurfaceCoverage surface_coverage_entry(const Surface& surface, const Probe& probe, const PetSurfaceGeometry& geometry,
                                          bool viewport_matches_child,
                                          const std::optional<std::vector<SurfaceRect>>& monitors) {
    PetSurfaceCoverage entry;
    entry.kind = surface.kind;
    entry.viewport_coverage = surface_coverage(surface.rect, {{0, 0, probe.viewport[0], probe.viewport[1]}});
    entry.ancestor_coverage = surface.ancestor_coverage;
    // The probe's coordinates can be placed on the window only when the viewport fits the content
    // frame. Otherwise the client, region and screen coverages stay empty and the status becomes
    // unknown.
    if (geometry.child_bounds && viewport_matches_child) {
        const auto& child = *geometry.child_bounds;
        const double dpr = probe.dpr;
        // Scales the surface's edges to physical pixels and shifts them by the frame's position;
        // right and bottom take the same shift as left and top. At a dpr of 1.5 with the frame at
        // (4, 0), [10, 20, 110, 70] becomes [19, 30, 169, 105].
        const SurfaceRect placed{surface.rect[0] * dpr + child[0], surface.rect[1] * dpr + child[1],
                                 surface.rect[2] * dpr + child[0], surface.rect[3] * dpr + child[1]};
        entry.client_coverage = surface_coverage(
            placed, {{0, 0, static_cast<double>(geometry.client_size[0]), static_cast<double>(geometry.client_size[1])}});
        // Only a single rectangle can be measured against its box. With no region or a complex one
        // the coverage stays empty, while an empty region covers nothing and gives 0.
        if (geometry.region_kind == RegionKind::Simple && geometry.region_bounds) {
            const auto& r = *geometry.region_bounds;
            entry.region_coverage = surface_coverage(placed, {{static_cast<double>(r[0]), static_cast<double>(r[1]),
                                                               static_cast<double>(r[2]), static_cast<double>(r[3])}});
        } else if (geometry.region_kind == RegionKind::Empty) {
            entry.region_coverage = 0.0;
        }
        if (monitors) entry.screen_coverage = surface_coverage(placed, *monitors);
    }
    if (entry.screen_coverage) {
        const double c = *entry.screen_coverage;
        // The limit sits just below 1 so that rounding in the coverage does not turn a fully
        // visible surface into a partial one: 0.9999995 is contained, 0.5 is partial.
        entry.screen_status = c <= 0 ? "outside" : c >= 0.999999 ? "contained" : "partial";
    } else {
        entry.screen_status = "unknown";
    }
    return entry;
}

PetSurfaceEvidence assemble_surface_evidence(const PetSurfaceGeometry& geometry, const Probe& probe,
                                             const std::optional<std::vector<SurfaceRect>>& monitors) {
    PetSurfaceEvidence evidence;
    evidence.geometry = geometry;
    evidence.asset_state_id = probe.asset_state_id;
    evidence.renderer_generation = probe.generation;
    if (const auto& child = geometry.child_bounds) {
        // Settled before the loop, because each entry below depends on it. Without a content frame
        // it keeps its default of false.
        evidence.viewport_matches_child = size_matches_scale(
            probe.viewport, {static_cast<double>((*child)[2]), static_cast<double>((*child)[3])}, probe.dpr);
    }
    // An empty monitor list is treated like one that could not be read, so the surfaces are
    // reported as unknown rather than outside, and the count as null rather than 0.
    const auto usable = monitors && !monitors->empty() ? monitors : std::nullopt;
    if (usable) evidence.monitor_count = usable->size();
    for (const auto& surface : probe.surfaces) {
        evidence.surface_coverage.push_back(
            surface_coverage_entry(surface, probe, geometry, evidence.viewport_matches_child, usable));
    }
    // Only the window's geometry decides this; poor coverage of a surface does not ask for a
    // recovery by itself.
    evidence.needs_recovery = child_bounds_mismatch(geometry) || region_mismatch(geometry);
    return evidence;
}

base::Json to_json(const PetSurfaceGeometry& geometry) {
    base::Json out = base::Json::object();
    out["client_size"] = base::Json::array({geometry.client_size[0], geometry.client_size[1]});
    out["child_bounds"] = box_json(geometry.child_bounds);
    // Written as the enum's number, so renumbering RegionKind would change the output.
    out["region_kind"] = static_cast<int>(geometry.region_kind);
    out["region_bounds"] = box_json(geometry.region_bounds);
    if (geometry.expected_region) {
        // An empty expected region reads as the all-zero box an empty region reports.
        out["expected_region"] = box_json(geometry.expected_region->region.value_or(PixelBox{0, 0, 0, 0}));
    } else {
        out["expected_region"] = nullptr;
    }
    out["scale_factor"] = optional_number(geometry.scale_factor);
    out["mode"] = geometry.mode;
    return out;
}

base::Json to_json(const PetSurfaceEvidence& evidence) {
    // Starts from the geometry's object, so its keys stand at the top level beside those added
    // below, and a new key must not repeat one of them. The needs_recovery flag is not written; it
    // is read from the struct.
    base::Json out = to_json(evidence.geometry);
    out["asset_state_id"] = evidence.asset_state_id;
    out["renderer_generation"] = evidence.renderer_generation;
    base::Json coverage = base::Json::array();
    for (const auto& entry : evidence.surface_coverage) {
        coverage.push_back({{"kind", entry.kind},
                            {"viewport_coverage", entry.viewport_coverage},
                            {"ancestor_coverage", entry.ancestor_coverage},
                            {"client_coverage", optional_number(entry.client_coverage)},
                            {"region_coverage", optional_number(entry.region_coverage)},
                            {"screen_coverage", optional_number(entry.screen_coverage)},
                            {"screen_status", entry.screen_status}});
    }
    out["surface_coverage"] = std::move(coverage);
    out["viewport_matches_child"] = evidence.viewport_matches_child;
    // Both branches are wrapped in Json because a number and a null pointer have no common type
    // for the conditional.
    out["monitor_count"] = evidence.monitor_count ? base::Json(*evidence.monitor_count) : base::Json(nullptr);
    return out;
}

}  // namespace pet_window
