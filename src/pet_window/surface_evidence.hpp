#pragma once
// The pet window as measured against what it should be, and the page's probe
// set against that measurement. Everything here is computed from readings taken
// elsewhere; nothing reads or changes a window.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "pet_window/surface_probe.hpp"
#include "shell/geometry.hpp"

namespace pet_window {

// [left, top, right, bottom] in whole physical pixels.
using PixelBox = std::array<std::int32_t, 4>;

// How the window's input region reads back: none set (the whole surface takes
// input), empty, one rectangle, or several.
enum class RegionKind : int { None = 0, Empty = 1, Simple = 2, Complex = 3 };

// What the desktop tells about the pet window at one moment.
struct SurfaceReadings {
    shell::PhysicalPosition client_origin;
    shell::PhysicalSize client_size;
    // The web view inside the window, relative to the client origin; nothing when unknown.
    std::optional<shell::PhysicalRect> content_frame;
    // The input region as set on the window; nothing when none is set.
    std::optional<std::vector<shell::PhysicalRect>> input_region;
    std::optional<double> scale_factor;
};

// The input region the window should have while the skill menu is closed: the
// compact corner rectangle clipped to the page's hint rectangles. Nothing inside
// `region` means the applied region is empty.
struct ExpectedRegion {
    std::optional<PixelBox> region;
};

struct PetSurfaceGeometry {
    std::array<std::int32_t, 2> client_size{};
    // [x, y, width, height] relative to the client origin.
    std::optional<PixelBox> child_bounds;
    RegionKind region_kind = RegionKind::None;
    std::optional<PixelBox> region_bounds;
    // Nothing while the skill menu is open (the whole surface is expected).
    std::optional<ExpectedRegion> expected_region;
    std::optional<double> scale_factor;
    // "menu", "tutorial" or "compact".
    std::string mode;
};

struct PetSurfaceCoverage {
    std::string kind;
    double viewport_coverage = 0;
    double ancestor_coverage = 0;
    std::optional<double> client_coverage;
    std::optional<double> region_coverage;
    std::optional<double> screen_coverage;
    std::string screen_status;
};

struct PetSurfaceEvidence {
    PetSurfaceGeometry geometry;
    std::string asset_state_id;
    std::uint64_t renderer_generation = 0;
    std::vector<PetSurfaceCoverage> surface_coverage;
    bool viewport_matches_child = false;
    std::optional<std::size_t> monitor_count;
    bool needs_recovery = false;
};

// The compact corner rectangle for a client size and pet scale, as the input
// region routine builds it with its band height (380 for the compact region).
PixelBox compact_region_box(std::int32_t client_width, std::int32_t client_height, double pet_scale,
                            double region_height = 380.0);

// The bounding box of the compact box clipped to the hint rectangles (logical
// client pixels scaled by `scale_factor`, widened to whole pixels). No hints
// stored: the compact box. Hints that miss it: an empty region.
ExpectedRegion expected_input_region(const PixelBox& compact, const std::optional<std::vector<std::array<double, 4>>>& hints,
                                     double scale_factor);

// The measured record from the readings and the two presentation flags.
PetSurfaceGeometry surface_geometry_from_readings(const SurfaceReadings& readings, bool skill_menu_open,
                                                  bool tutorial_region, std::optional<ExpectedRegion> expected);

// The content frame is not exactly the client area.
bool child_bounds_mismatch(const PetSurfaceGeometry& geometry);
// The region read back is not the one the window should have. No region and a
// complex region never count; an empty expected region matches an empty one.
bool region_mismatch(const PetSurfaceGeometry& geometry);

// Each monitor's work area relative to the client origin, in the list's order.
std::vector<SurfaceRect> monitor_work_areas_in_client(shell::PhysicalPosition client_origin,
                                                      const std::vector<shell::Monitor>& monitors);

// One surface placed on the window (when the content frame matches the viewport).
PetSurfaceCoverage surface_coverage_entry(const Surface& surface, const Probe& probe, const PetSurfaceGeometry& geometry,
                                          bool viewport_matches_child, const std::optional<std::vector<SurfaceRect>>& monitors);

// The probe set against the measurement; `monitors` is nothing when they could
// not be listed (or none are).
PetSurfaceEvidence assemble_surface_evidence(const PetSurfaceGeometry& geometry, const Probe& probe,
                                             const std::optional<std::vector<SurfaceRect>>& monitors);

base::Json to_json(const PetSurfaceGeometry& geometry);
base::Json to_json(const PetSurfaceEvidence& evidence);

}  // namespace pet_window
