#pragma once
// The pet page's surface hand-over protocol at the window. This desktop takes no
// snapshots of the pet window's surface, so no lease is ever held: the queries
// answer values that let the page carry on at once, and finishing a video
// hand-over completes the skill tutorial's pending pet placement.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace shell {
class App;
}

namespace core {
struct AppState;
}

namespace pet_window {

enum class PetSnapshotLeaseOwner { SkillMenu, VideoHandoff, Geometry };

// "skill-menu", "video-handoff" or "geometry"; any other value is refused.
base::Result<PetSnapshotLeaseOwner> read_snapshot_lease_owner(const base::Json& value);

base::Json pet_stage_surface_evidence();
base::Json pet_video_handoff_surface_evidence();

base::Result<base::Json> begin_pet_video_handoff_transition(const std::string& caller, core::AppState& state);
base::Result<base::Json> finish_pet_video_handoff_transition(const shell::App& app, const std::string& caller,
                                                             std::uint64_t generation);
base::Result<base::Json> get_pet_video_handoff_surface_evidence(const std::string& caller, core::AppState& state,
                                                                std::uint64_t generation);
base::Result<base::Json> capture_pet_window_surface_bounds(const std::string& caller);
base::Result<base::Json> get_pet_stage_surface_evidence(const std::string& caller, core::AppState& state);
base::Result<bool> is_pet_snapshot_lease_active(const std::string& caller, PetSnapshotLeaseOwner owner,
                                                std::uint64_t generation);
base::Result<base::Json> finish_pet_geometry_transition(const std::string& caller, const std::string& trace_id,
                                                        std::uint64_t snapshot_generation);

// Hands a lesson waiting for its pet placement to the skill tutorial. Run when
// the page finishes a video hand-over and whenever the main window gains focus.
void complete_pet_video_handoff(const shell::App& app);

}  // namespace pet_window
