#pragma once
// What the pet page reports it has drawn: the pet, the renderer attempt, the page
// viewport and the rectangles of the stage and the bubbles around it. The page
// sends one probe per check; it is read strictly and bounded before anything is
// measured against the real window.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "pet_window/surface_geometry.hpp"

namespace pet_window {

struct Surface {
    std::string kind;
    SurfaceRect rect{};
    double ancestor_coverage = 0;
};

struct Probe {
    std::string pet_id;
    std::string asset_state_id;
    std::uint64_t generation = 0;
    std::uint64_t observed_at_ms = 0;
    std::array<double, 2> viewport{};
    double dpr = 0;
    std::vector<Surface> surfaces;
};

// A JSON object with exactly the record's keys, or an array of its values in
// declaration order. The error names the offending key, type or length.
base::Result<Surface> read_surface(const base::Json& value);
base::Result<Probe> read_probe(const base::Json& value);

// The bounds a probe must keep before it is measured (sizes, counts, ranges).
bool validate_probe(const Probe& probe);
// False at the first surface of an unknown kind, an invalid rectangle or a
// coverage outside 0 ... 1.
bool validate_surface_list(const std::vector<Surface>& surfaces);

}  // namespace pet_window
