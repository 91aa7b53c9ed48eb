/*
 * Reads the pet window's geometry and joins it with a page probe into evidence. The builder first
 * checks that the renderer identity and the probe's age still hold, then measures the window, adds
 * the monitors' work areas relative to the client origin and assembles the result. It repeats both
 * checks at the end, because the window and renderer can change meanwhile. An empty answer means
 * that the probe or the measurement does not apply, which callers must tell apart from an error.
 */
#include "pet_window/surface_measurement.hpp"

#include <algorithm>
#include <limits>

#include "core/app_state.hpp"
#include "pet_window/input_region.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace pet_window {
namespace {

// Wall-clock Unix milliseconds, because a probe's observed_at_ms is compared with this value
// directly; a monotonic clock would have a different zero point.
std::uint64_t now_ms(const shell::App& app) { return runtime::unix_time_ms(app.runtime().clock().wall_now()); }

// The client area of the undecorated pet window starts at its outer corner.
struct ClientArea {
    shell::PhysicalPosition origin;
    shell::PhysicalSize size;
};

std::optional<ClientArea> client_area(const shell::Window& window) {
    auto origin = window.outer_position();
    auto size = window.inner_size();
    if (!origin || !size) return std::nullopt;
    return ClientArea{*origin, *size};
}

// A failed reading and a window whose region kind is None both give nothing; the caller cannot
// tell them apart.
std::optional<std::vector<shell::PhysicalRect>> applied_region(const shell::Window& window) {
    auto reading = window.input_region();
    if (!reading || reading->kind == shell::InputRegionKind::None) return std::nullopt;
    return reading->rects;
}

}  // namespace

std::optional<PetSurfaceGeometry> measure_pet_surface_geometry(const shell::App& app, const shell::Window& window,
                                                               bool skill_menu_open, bool tutorial_region) {
    auto area = client_area(window);
    if (!area) return std::nullopt;
    SurfaceReadings readings;
    readings.client_origin = area->origin;
    readings.client_size = area->size;
    // The frame is shifted from desktop to client coordinates: a frame at (110, 60) with the
    // client origin at (100, 50) is stored at (10, 10). Without a frame the field keeps its
    // default and measuring goes on.
    if (auto frame = window.content_frame()) {
        readings.content_frame = shell::PhysicalRect{
            {frame->position.x - area->origin.x, frame->position.y - area->origin.y}, frame->size};
    }
    readings.input_region = applied_region(window);
    auto scale = window.scale_factor();
    if (scale) readings.scale_factor = *scale;

    // Stays empty while the skill menu is open. An unreadable scale therefore ends the measurement
    // only when the menu is closed, where the compact region is needed.
    std::optional<ExpectedRegion> expected;
    if (!skill_menu_open) {
        // The region the input region routine would give the window now, so the
        // check compares like with like (hints that miss the corner included).
        if (!scale) return std::nullopt;
        auto rects = compact_pet_input_region(app, window, kCompactRegionHeight);
        if (!rects) return std::nullopt;
        expected = expected_region_from_rects(*rects);
    }
    return surface_geometry_from_readings(readings, skill_menu_open, tutorial_region, expected);
}

bool renderer_identity_matches(const shell::App& app, const PetRendererReport& identity) {
    auto pet = pet_window_state(app);
    if (!pet) return false;
    // Both reports are compared under one lock, so they belong to the same moment. A lock that
    // cannot be taken counts as a mismatch.
    auto renderer = pet->renderer.lock();
    if (!renderer) return false;
    return (*renderer)->target == identity && (*renderer)->presented == identity;
}

bool probe_is_fresh(std::uint64_t observed_at_ms, std::uint64_t now) {
    // The first test must come first: the subtraction is unsigned and would wrap for a probe from
    // the future. A probe observed at 1000 is fresh at 5999 and stale at 6000.
    return observed_at_ms <= now && now - observed_at_ms < 5000;
}

base::Result<std::optional<PetSurfaceEvidence>> build_pet_surface_evidence(const shell::App& app,
                                                                           const shell::Window& window,
                                                                           const Probe& probe,
                                                                           const PetRendererReport& identity) {
    using Answer = std::optional<PetSurfaceEvidence>;
    if (!renderer_identity_matches(app, identity)) return Answer{};
    if (!probe_is_fresh(probe.observed_at_ms, now_ms(app))) return Answer{};
    auto state = app.try_state<core::AppState>();
    auto& flags = pet_window_flags(app);
    // Without app state both flags read as false, so the window is measured as if menu and
    // tutorial were closed.
    const bool menu = state && flags.skill_menu_open.load();
    const bool tutorial = state && flags.skill_tutorial_open.load();
    auto geometry = measure_pet_surface_geometry(app, window, menu, tutorial);
    if (!geometry) return Answer{};
    if (geometry->client_size[0] < 0 || geometry->client_size[1] < 0) return base::fail("missing client bounds");

    // Left unset, rather than set to an empty list, when the client area cannot be read or no
    // monitor is listed.
    std::optional<std::vector<SurfaceRect>> monitors;
    if (auto area = client_area(window)) {
        if (auto listed = app.backend().monitors(); !listed.empty()) {
            monitors = monitor_work_areas_in_client(area->origin, listed);
        }
    }
    auto evidence = assemble_surface_evidence(*geometry, probe, monitors);
    // Measuring takes time: a probe aged 4990 ms at the first check may be past 5000 ms here, and
    // its evidence is then discarded.
    if (!renderer_identity_matches(app, identity)) return Answer{};
    if (!probe_is_fresh(probe.observed_at_ms, now_ms(app))) return Answer{};
    return Answer{std::move(evidence)};
}

}  // namespace pet_window
