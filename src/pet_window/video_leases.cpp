/*
 * Answers the pet window's requests about video handoffs, snapshot leases and surface evidence
 * with fixed results. Nothing is captured and no lease is tracked here, so the evidence objects
 * are constants and a lease query from the pet window yields false. The request functions check
 * the caller before anything else and refuse callers other than the pet window. Finishing a video
 * handoff is the one request that acts on the app: it notifies the registered peer.
 */
#include "pet_window/video_leases.hpp"

#include "base/strict_json.hpp"
#include "pet_window/skill_menu_layout.hpp"
#include "pet_window/peers.hpp"
#include "shell/app.hpp"

namespace pet_window {

// The match is exact, including case and hyphens. A new owner needs both a comparison here and a
// place in the error text, which lists the accepted names by hand.
base::Result<PetSnapshotLeaseOwner> read_snapshot_lease_owner(const base::Json& value) {
    if (!value.is_string()) return base::fail(base::invalid_type(value, "enum PetSnapshotLeaseOwner"));
    const auto text = value.get<std::string>();
    if (text == "skill-menu") return PetSnapshotLeaseOwner::SkillMenu;
    if (text == "video-handoff") return PetSnapshotLeaseOwner::VideoHandoff;
    if (text == "geometry") return PetSnapshotLeaseOwner::Geometry;
    return base::fail("unknown variant `" + text + "`, expected one of `skill-menu`, `video-handoff`, `geometry`");
}

// The flags for visible and transparent content are constants, not measurements. captureSucceeded
// and supported are false and the pixel counts zero, which tells a reader that nothing was
// sampled.
base::Json pet_stage_surface_evidence() {
    base::Json out = base::Json::object();
    out["captureSucceeded"] = false;
    out["petWindowOnActiveSpace"] = true;
    out["stageHasTransparentContent"] = true;
    out["stageHasVisiblePixels"] = true;
    out["stageSampledPixelCount"] = 0u;
    out["stageVisiblePixelCount"] = 0u;
    out["supported"] = false;
    return out;
}

// Unlike the stage evidence, this object has no field for support or capture; generationActive
// false and the zero count are what show that no handoff snapshot is live.
base::Json pet_video_handoff_surface_evidence() {
    base::Json out = base::Json::object();
    out["generationActive"] = false;
    out["petWindowOnActiveSpace"] = true;
    out["snapshotOnActiveSpace"] = true;
    out["stageHasVisiblePixels"] = true;
    out["stageVisiblePixelCount"] = 0u;
    return out;
}

// Starting a handoff records nothing, so finishing one does not depend on an earlier start.
base::Result<base::Json> begin_pet_video_handoff_transition(const std::string& caller, core::AppState& state) {
    (void)state;
    if (caller != "pet") return base::fail("pet video handoff can only be started by the pet window");
    return base::Json(nullptr);
}

// The generation is not compared with anything: each finish from the pet window notifies the peer,
// a repeated one included.
base::Result<base::Json> finish_pet_video_handoff_transition(const shell::App& app, const std::string& caller,
                                                             std::uint64_t generation) {
    (void)generation;
    if (caller != "pet") return base::fail("pet video handoff can only be finished by the pet window");
    complete_pet_video_handoff(app);
    return base::Json(nullptr);
}

base::Result<base::Json> get_pet_video_handoff_surface_evidence(const std::string& caller, core::AppState& state,
                                                                std::uint64_t generation) {
    (void)state;
    if (caller != "pet") return base::fail("pet video handoff evidence can only be read by the pet window");
    // Zero is refused as not naming a generation. Other values get the same object, so 1 and 7 are
    // answered alike.
    if (generation == 0) return base::fail("pet video handoff evidence requires an exact generation");
    return pet_video_handoff_surface_evidence();
}

// For the pet window the answer is a successful null, meaning that no bounds are available; only a
// wrong caller gets an error.
base::Result<base::Json> capture_pet_window_surface_bounds(const std::string& caller) {
    if (caller != "pet") return base::fail("pet surface capture can only be requested by the pet window");
    return base::Json(nullptr);
}

base::Result<base::Json> get_pet_stage_surface_evidence(const std::string& caller, core::AppState& state) {
    (void)state;
    if (caller != "pet") return base::fail("pet stage evidence can only be read by the pet window");
    return pet_stage_surface_evidence();
}

// False means no active lease, whatever the owner and generation; a wrong caller gets an error
// instead, so the two outcomes stay distinct.
base::Result<bool> is_pet_snapshot_lease_active(const std::string& caller, PetSnapshotLeaseOwner owner,
                                                std::uint64_t generation) {
    (void)owner;
    (void)generation;
    if (caller != "pet") return base::fail("pet snapshot leases can only be queried by the pet window");
    return false;
}

base::Result<base::Json> finish_pet_geometry_transition(const std::string& caller, const std::string& trace_id,
                                                        std::uint64_t snapshot_generation) {
    (void)snapshot_generation;
    if (caller != "pet") return base::fail("pet geometry transition can only be finished by the pet window");
    // Checked after the caller, so another window learns nothing about its trace id. A valid id
    // only leads to a null success, as there is no transition to end here.
    if (!is_valid_skill_menu_trace_id(trace_id)) return base::fail("invalid pet skill menu trace id");
    return base::Json(nullptr);
}

void complete_pet_video_handoff(const shell::App& app) { pet_window_peers(app).video_handoff_completed(app); }

}  // namespace pet_window
