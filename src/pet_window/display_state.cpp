/*
 * Builds one JSON record that sets what should be on the desktop beside what is there. Settings,
 * wellness, away and move-in states are gathered first, and a failure in any of them ends the call
 * with its error. The renderer's progress is then matched against the requested identity, and all
 * of it is combined into shouldShow. Facts about the window come last and stay null when there is
 * none. The inputs are read under separate locks, so the record is not a single atomic snapshot.
 */
#include "pet_window/display_state.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/app_state.hpp"
#include "pet_window/layout.hpp"
#include "pet_window/presentation.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/readiness.hpp"
#include "pet_window/shared_state.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace pet_window {
namespace {

std::string poisoned() { return std::string(base::kPoisonedLock); }

// round(value), negatives and NaN to 0, at most `limit`.
std::int64_t scaled(double value, double limit) {
    const double rounded = std::round(value);
    // Written as a negated test because comparisons with NaN are false, so NaN lands here with
    // zero and the negatives. 2.5 passes as 3, and 0.4 rounds to 0.
    if (!(rounded > 0)) return 0;
    // Limited before the cast, since converting a double that does not fit the integer type is
    // undefined.
    return static_cast<std::int64_t>(std::min(rounded, limit));
}

// The pet's stage, measured on the real window, overlaps some monitor's work area.
std::optional<bool> stage_reachable(const shell::Window& window, const PetWindowLayout& layout,
                                    const std::vector<shell::Monitor>& monitors) {
    // No value means the question could not be answered, which the record shows as null; false
    // means the stage was measured and lies outside every work area.
    if (monitors.empty()) return std::nullopt;
    auto position = window.outer_position();
    auto size = window.outer_size();
    if (!position || !size) return std::nullopt;
    const double w = size->width;
    const double h = size->height;
    // The ratio of real to layout size carries whatever scaling the window has, so no scale factor
    // is needed. A stage 200 wide in a layout of 400 measures 300 on a window 600 wide.
    const std::int64_t stage_w = scaled(layout.stage_width * w / layout.width, 4294967295.0);
    const std::int64_t stage_h = scaled(layout.stage_height * h / layout.height, 4294967295.0);
    const std::int64_t left_offset = scaled(layout.stage_left * w / layout.width, 2147483647.0);
    const std::int64_t top_offset = scaled(layout.stage_top * h / layout.height, 2147483647.0);
    // The smaller dimension gives a square anchored at the stage's top left corner. A stage of 300
    // by 280 is tested as 280 by 280.
    const std::int64_t side = std::min(stage_w, stage_h);
    const std::int64_t left = std::min<std::int64_t>(position->x + left_offset, 2147483647);
    const std::int64_t top = std::min<std::int64_t>(position->y + top_offset, 2147483647);
    const std::int64_t right = left + side;
    const std::int64_t bottom = top + side;
    for (const auto& monitor : monitors) {
        const auto& area = monitor.work_area;
        const std::int64_t al = area.position.x;
        const std::int64_t at = area.position.y;
        const std::int64_t ar = al + std::int64_t{area.size.width};
        const std::int64_t ab = at + std::int64_t{area.size.height};
        // Strict comparisons: a stage that only touches the edge of a work area is not reachable
        // there.
        if (std::min(ar, right) > std::max(al, left) && std::min(ab, bottom) > std::max(at, top)) return true;
    }
    return false;
}

}  // namespace

base::Result<base::Json> pet_display_state(const shell::App& app, const std::string& pet_id,
                                           const std::string& asset_state_id) {
    auto identity = validate_pet_renderer_identity(pet_id, asset_state_id);
    if (!identity) return base::fail(identity.error());
    const auto& [request_pet, request_asset] = *identity;
    auto state = app.try_state<core::AppState>();
    auto pet_state = pet_window_state(app);
    if (!state || !pet_state) return base::fail("the application state is not ready");

    core::Settings settings;
    {
        auto locked = state->settings.lock();
        if (!locked) return base::fail(poisoned());
        // Copied so that the settings lock is released before the calls below, which read other
        // shared state.
        settings = **locked;
    }
    auto available = pet_available(*state, settings);
    if (!available) return base::fail(available.error());
    const auto peers = pet_window_peers(app);
    auto overlay = peers.wellness_inputs(app);
    if (!overlay) return base::fail(overlay.error());
    const PetWellnessGate gate = pet_wellness_gate(*overlay, false);
    auto timed_away = peers.timed_away_held(app);
    if (!timed_away) return base::fail(timed_away.error());
    auto moving_in = is_move_in_suppressed(app);
    if (!moving_in) return base::fail(moving_in.error());
    auto active = active_pet_id(*state);
    if (!active) return base::fail(active.error());

    bool ready = false;
    bool decoded = false;
    bool has_presented = false;
    std::string stage = "none";
    {
        auto readiness = pet_state->renderer.lock();
        if (!readiness) return base::fail(poisoned());
        const auto& r = **readiness;
        has_presented = r.presented.has_value();
        // For a pet other than the active one, ready and decoded stay false and the stage stays
        // "none". Whether any frame was presented is reported regardless of the pet.
        if (request_pet == *active) {
            const bool matches = r.target && r.target->pet_id == request_pet && r.target->asset_state_id == request_asset;
            // Besides the pet and asset ids, the whole presented record must equal the target, so
            // a frame left from an earlier target does not count. A target that is decoded but not
            // yet presented gives the stage "decoded".
            ready = matches && r.presented && *r.presented == *r.target;
            decoded = matches && r.decoded && *r.decoded == *r.target;
            if (matches) stage = ready ? "presented" : decoded ? "decoded" : "target";
        }
    }
    const bool recovering = is_pet_display_recovery_active(app);
    // Any single hold is enough to keep the pet hidden. The gate name in the record can therefore
    // be that of Allow although held is true, when the cause is a move-in, a timed absence or an
    // overlay.
    const bool held = *moving_in || *timed_away || desktop_overlay_holds_pet(*state) || gate != PetWellnessGate::Allow;
    // A running recovery is reported in the record but plays no part in this decision.
    const bool should_show = !held && settings.pet_enabled && ready && *available;

    std::optional<std::vector<shell::Monitor>> monitors = app.backend().monitors();
    base::Json out = base::Json::object();
    out["moveInSuppressed"] = *moving_in;
    out["petEnabled"] = settings.pet_enabled;
    out["hasAvailablePet"] = *available;
    out["rendererReady"] = ready;
    out["rendererDecoded"] = decoded;
    out["rendererHasPresentedFrame"] = has_presented;
    out["rendererPresentationStage"] = stage;
    out["displayRecoveryActive"] = recovering;
    out["wellnessGate"] = held ? wellness_gate_name(gate) : "allow";
    out["shouldShow"] = should_show;
    auto window = app.get_window("pet");
    out["windowExists"] = window.has_value();
    // Set to null before the window is examined, so the keys are present, and in the same order,
    // with or without a window.
    out["windowLogicallyVisible"] = nullptr;
    // No desktop here hides a mapped window from view the way cloaking does.
    out["windowDwmCloaked"] = nullptr;
    out["windowReachable"] = nullptr;
    if (window) {
        auto visible = window->is_visible();
        // A failed visibility or layout query fails the whole record, while an unreadable position
        // or size only leaves windowReachable null.
        if (!visible) return base::fail(visible.error());
        auto layout = pet_window_layout(app);
        if (!layout) return base::fail(layout.error());
        out["windowLogicallyVisible"] = *visible;
        out["windowDwmCloaked"] = false;
        if (monitors) {
            if (auto reachable = stage_reachable(*window, *layout, *monitors)) out["windowReachable"] = *reachable;
        }
    }
    out["monitorCount"] = monitors ? base::Json(monitors->size()) : base::Json(nullptr);
    return out;
}

}  // namespace pet_window
