/*
 * Turns surface probes from the pet page, and reports handed in by other code, into diagnostics
 * for the main window. A probe passes its argument checks first, then the tests that depend on the
 * moment: freshness, renderer identity, active pet and visibility. After that it claims the
 * window, measures it and checks the account and renderer again before anything is sent. An error
 * means a refused request or a failed step, while false means the moment was wrong. Probes and
 * reports draw on one shared allowance of diagnostics.
 */
#include "pet_window/probe_command.hpp"

#include <atomic>
#include <memory>

#include "core/app_state.hpp"
#include "pet_window/display_recovery.hpp"
#include "pet_window/geometry.hpp"
#include "pet_window/presentation.hpp"
#include "pet_window/private/display_recovery.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/readiness.hpp"
#include "pet_window/shared_state.hpp"
#include "pet_window/surface_measurement.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace pet_window {
namespace {

constexpr const char* kInvalidProbe = "invalid pet surface geometry probe";

// Emission attempts in this run; only grows.
struct GeometryDiagnosticCounter {
    std::atomic<std::uint64_t> attempts{0};
};

std::shared_ptr<GeometryDiagnosticCounter> diagnostic_counter(const shell::App& app) {
    return app.state_or_emplace<GeometryDiagnosticCounter>();
}

// The signed-in account's uid; a poisoned lock reads as nobody.
std::optional<std::string> signed_in_uid(core::AppState& state) {
    auto cache = state.account_pet_cache.lock();
    // Two different cases end here: the lock could not be taken, or it was taken and no account is
    // in the cache.
    if (!cache || !**cache) return std::nullopt;
    return (**cache)->uid;
}

base::Json optional_text(const std::optional<std::string>& text) {
    return text ? base::Json(*text) : base::Json(nullptr);
}

}  // namespace

// Reserves a place by compare-and-swap before sending. A failed swap reloads `seen`, so the limit
// is tested again: with 19 used and two callers racing, one takes the twentieth place and the
// other reads 20 and returns. The result of the send is ignored, so a failed send still uses up
// its place.
void emit_geometry_diagnostic(const shell::App& app, const base::Json& diagnostic) {
    auto counter = diagnostic_counter(app);
    std::uint64_t seen = counter->attempts.load();
    while (true) {
        if (seen >= kGeometryDiagnosticLimit) return;
        if (counter->attempts.compare_exchange_weak(seen, seen + 1)) break;
    }
    (void)app.emit_to("main", "pet-display://geometry-diagnostic", diagnostic);
}

void record_pet_surface_probe(const shell::App& app, const std::string& reason, const std::string& outcome,
                              const std::optional<base::Json>& before, const std::optional<base::Json>& after) {
    base::Json account_uid = nullptr;
    base::Json pet_id = nullptr;
    if (auto state = app.try_state<core::AppState>()) {
        // Uid and pet id are read under one lock, so they belong to the same account. Both stay
        // null when nobody is signed in, and the settings' pet is not consulted here.
        if (auto cache = state->account_pet_cache.lock(); cache && **cache) {
            account_uid = (**cache)->uid;
            pet_id = optional_text((**cache)->cache.active_pet_id);
        }
    }
    base::Json diagnostic = base::Json::object();
    diagnostic["reason"] = reason;
    diagnostic["outcome"] = outcome;
    diagnostic["before"] = before.value_or(nullptr);
    diagnostic["after"] = after.value_or(nullptr);
    diagnostic["observed_at_ms"] = runtime::unix_time_ms(app.runtime().clock().wall_now());
    diagnostic["account_uid"] = std::move(account_uid);
    diagnostic["pet_id"] = std::move(pet_id);
    emit_geometry_diagnostic(app, diagnostic);
}

base::Result<bool> probe_pet_surface_geometry(const shell::App& app, const shell::Window& caller, Probe probe) {
    if (caller.label() != "pet" || !validate_probe(probe)) return base::fail(kInvalidProbe);
    auto identity_texts = validate_pet_renderer_identity(probe.pet_id, probe.asset_state_id);
    if (!identity_texts) return base::fail(identity_texts.error());
    const PetRendererReport identity{identity_texts->first, identity_texts->second, probe.generation};

    const auto now = runtime::unix_time_ms(app.runtime().clock().wall_now());
    if (!probe_is_fresh(probe.observed_at_ms, now)) return false;
    if (!renderer_identity_matches(app, identity)) return false;

    auto state = app.try_state<core::AppState>();
    auto pet = pet_window_state(app);
    if (!state || !pet) return base::fail("pet window not found");
    auto active = active_pet_id(*state);
    if (!active) return base::fail(active.error());
    if (*active != probe.pet_id) return false;
    auto visible = caller.is_visible();
    if (!visible) return base::fail(visible.error());
    if (!*visible) return false;
    // Remembered before the claim, so that a change of account during the measurement shows up in
    // the comparison afterwards.
    const auto uid_before = signed_in_uid(*state);

    auto claimed = claim_pet_window(*pet);
    if (!claimed) return base::fail(claimed.error());
    if (*claimed == WindowClaim::Busy) return false;
    auto evidence = build_pet_surface_evidence(app, caller, probe, identity);
    // Requests that came in meanwhile are served by the deferred pass.
    defer_pet_geometry_update(app);
    // Looked at only after the deferred pass was requested, so that a failed or empty measurement
    // requests it too.
    if (!evidence) return base::fail(evidence.error());
    if (!*evidence) return false;

    // Measuring takes time, so evidence gathered across a change of account or renderer identity
    // is dropped instead of being reported under the wrong one.
    if (signed_in_uid(*state) != uid_before) return false;
    if (!renderer_identity_matches(app, identity)) return false;

    base::Json diagnostic = base::Json::object();
    diagnostic["reason"] = "surface_probe";
    diagnostic["outcome"] = "observed";
    diagnostic["before"] = to_json(**evidence);
    diagnostic["after"] = nullptr;
    diagnostic["observed_at_ms"] = probe.observed_at_ms;
    diagnostic["account_uid"] = optional_text(uid_before);
    diagnostic["pet_id"] = probe.pet_id;
    emit_geometry_diagnostic(app, diagnostic);
    // Does not depend on the diagnostic having gone out: a recovery is still requested once the
    // cap is used up.
    if ((*evidence)->needs_recovery) request_surface_refresh(app, "surface_probe");
    return true;
}

}  // namespace pet_window
