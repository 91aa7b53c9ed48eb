/*
 * Tracks how far the pet page has got with drawing the active pet, and has the window's visibility
 * worked out again when a report is accepted. Renderer reports move from target through decoded to
 * presented, and a target with a higher generation starts the sequence over. Input readiness is a
 * separate flag with its own command. Both commands store the new state first and then run the
 * visibility sync. A page load throws all of this away, so the page has to report from the
 * beginning.
 */
#include "pet_window/readiness.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "pet_window/peers.hpp"
#include "pet_window/presentation.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "pet_window/visibility.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace pet_window {

// Only the pet id is trimmed; the asset state id must match exactly as sent. For example,
// "0a1b2c3d" passes, while "0A1B2C3D" fails on its capitals and " 0a1b2c3d" on its nine
// characters. When both ids are bad, the error for the pet id is the one returned.
base::Result<std::pair<std::string, std::string>> validate_pet_renderer_identity(const std::string& pet_id,
                                                                                  const std::string& asset_state_id) {
    std::string trimmed(base::trim_unicode_space(pet_id));
    if (trimmed.empty()) return base::fail(kEmptyRendererPetId);
    bool token = asset_state_id.size() == 8;
    for (char c : asset_state_id) token = token && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!token) return base::fail(kBadAssetStateId);
    return std::pair{std::move(trimmed), asset_state_id};
}

const char* renderer_outcome_name(PetRendererReadyOutcome outcome) {
    switch (outcome) {
        case PetRendererReadyOutcome::Applied: return "applied";
        case PetRendererReadyOutcome::ActivePetMismatch: return "active_pet_mismatch";
        case PetRendererReadyOutcome::StaleGeneration: return "stale_generation";
        case PetRendererReadyOutcome::ConflictingIdentity: return "conflicting_identity";
        case PetRendererReadyOutcome::MissingTarget: return "missing_target";
        case PetRendererReadyOutcome::TargetMismatch: return "target_mismatch";
    }
    return "applied";
}

// Changes `r` only when the answer is Applied. For example, after a target of generation 3 is
// decoded and presented, a target of generation 5 replaces it and clears the decoded report; a
// late decoded report of generation 3 then gets TargetMismatch, and a late target of generation 3
// gets StaleGeneration.
PetRendererReadyOutcome apply_renderer_report(PetRendererReadiness& r, const std::string& active_pet_id,
                                              const PetRendererReport& report, PetRendererReportStage stage,
                                              bool preserve_presented_frame) {
    if (report.pet_id != active_pet_id) return PetRendererReadyOutcome::ActivePetMismatch;
    switch (stage) {
        case PetRendererReportStage::Target:
            if (!r.target || report.generation > r.target->generation) {
                r.target = report;
                r.decoded.reset();
                // When the frame is preserved, `presented` keeps the older report beside the new
                // target until a presented report for that target replaces it.
                if (!preserve_presented_frame) r.presented.reset();
                return PetRendererReadyOutcome::Applied;
            }
            if (report.generation < r.target->generation) return PetRendererReadyOutcome::StaleGeneration;
            // Repeating the same target is harmless and clears nothing. A different identity needs
            // a higher generation, even after the active pet has changed; reusing the number
            // leaves the old target in place.
            return report == *r.target ? PetRendererReadyOutcome::Applied : PetRendererReadyOutcome::ConflictingIdentity;
        case PetRendererReportStage::Decoded:
            if (!r.target) return PetRendererReadyOutcome::MissingTarget;
            if (!(report == *r.target)) return PetRendererReadyOutcome::TargetMismatch;
            r.decoded = report;
            return PetRendererReadyOutcome::Applied;
        case PetRendererReportStage::Presented:
            if (!r.target) return PetRendererReadyOutcome::MissingTarget;
            if (!(report == *r.target)) return PetRendererReadyOutcome::TargetMismatch;
            // A presented frame counts as decoded too, so the page may go from target straight to
            // presented without a decoded report.
            r.decoded = report;
            r.presented = report;
            return PetRendererReadyOutcome::Applied;
    }
    return PetRendererReadyOutcome::TargetMismatch;
}

base::Result<PetRendererReportStage> read_renderer_stage(const base::Json& value) {
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        if (text == "target") return PetRendererReportStage::Target;
        if (text == "decoded") return PetRendererReportStage::Decoded;
        if (text == "presented") return PetRendererReportStage::Presented;
    }
    // Values that are not strings end here as well as unknown words; the match is exact, so
    // "Target" is refused.
    return base::fail("unknown variant, expected one of `target`, `decoded`, `presented`");
}

base::Result<base::Json> set_pet_input_ready(const shell::App& app, const std::string& caller, bool ready) {
    if (caller != "pet") return base::fail("pet input readiness can only be reported by the pet window");
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    pet_window_flags(app).input_ready.store(ready);
    // The flag is already stored when the sync runs, and it keeps its new value even if the sync
    // fails and the caller gets an error.
    if (auto synced = sync_pet_window_visibility(app); !synced) return base::fail(synced.error());
    return base::Json(nullptr);
}

// A report that does not fit the current state is no error: its outcome name comes back as a
// normal result. Errors are kept for a wrong caller, bad input, missing state, an unreadable lock
// or a failed sync.
base::Result<base::Json> set_pet_renderer_ready(const shell::App& app, const std::string& caller,
                                                const std::string& pet_id, const std::string& asset_state_id,
                                                std::uint64_t generation, bool ready,
                                                std::optional<PetRendererReportStage> stage,
                                                std::optional<bool> preserve_presented_frame) {
    if (caller != "pet") return base::fail("pet renderer readiness can only be reported by the pet window");
    if (generation == 0) return base::fail("pet renderer generation must be positive");
    auto identity = validate_pet_renderer_identity(pet_id, asset_state_id);
    if (!identity) return base::fail(identity.error());
    // An explicit stage wins over `ready`: ready with stage Decoded is handled as Decoded. Without
    // a stage, true means Presented and false means Target.
    const auto used = stage.value_or(ready ? PetRendererReportStage::Presented : PetRendererReportStage::Target);
    auto state = app.try_state<core::AppState>();
    auto pet = pet_window_state(app);
    if (!state || !pet) return base::fail("the application state is not ready");
    auto active = active_pet_id(*state);
    if (!active) return base::fail(active.error());
    PetRendererReadyOutcome outcome;
    {
        // This block ends before the visibility sync, so the renderer lock is not held while the
        // sync runs.
        auto readiness = pet->renderer.lock();
        if (!readiness) return base::fail(std::string(base::kPoisonedLock));
        outcome = apply_renderer_report(**readiness, *active,
                                        PetRendererReport{identity->first, identity->second, generation}, used,
                                        preserve_presented_frame.value_or(false));
    }
    // Other outcomes left the readiness untouched, so there is nothing new to decide. A repeated
    // identical target is Applied as well and syncs again.
    if (outcome == PetRendererReadyOutcome::Applied) {
        if (auto synced = sync_pet_window_visibility(app); !synced) return base::fail(synced.error());
    }
    return base::Json(renderer_outcome_name(outcome));
}

void on_pet_page_load(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    auto pet = pet_window_state(app);
    if (!state || !pet) return;
    // A page load moves the settings revision on, which ends any ticket issued before.
    if (auto ticket = pet->recovery_ticket.lock()) {
        // Taken inside the ticket's lock, in the order the window's state prescribes. If the
        // revision cannot be locked it stays as it is, but the pending ticket is still dropped
        // below.
        if (auto revision = state->settings_revision.lock()) core::bump_settings_revision(**revision);
        (*ticket)->pending.reset();
        (*ticket)->pet_page_loaded_at_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(app.runtime().clock().now().time_since_epoch())
                .count());
    }
    // Forgetting the target as well lets the reloaded page start again from a low generation; a
    // target kept from before would turn it away as stale.
    if (auto readiness = pet->renderer.lock()) {
        **readiness = PetRendererReadiness{};
    } else {
        base::log_line("pet-window", "failed to clear reloading renderer state: " + std::string(base::kPoisonedLock));
    }
    const auto peers = pet_window_peers(app);
    peers.publish_ask_native_state(app);
    auto& flags = pet_window_flags(app);
    flags.input_ready.store(false);
    flags.skill_cursor.store(false);
    if (auto released = peers.release_timed_away_gate(app); !released) {
        base::log_line("pet-window", "failed to clear timed-away gate: " + released.error());
    }
    auto window = app.get_window("pet");
    // Without a window only the click-through step is left out; the state above has already been
    // reset.
    if (!window) return;
    if (auto through = set_pet_ignore_cursor_events(app, *window, true); !through) {
        base::log_line("pet-window", "failed to enable reload click-through: " + through.error());
    }
}

}  // namespace pet_window
