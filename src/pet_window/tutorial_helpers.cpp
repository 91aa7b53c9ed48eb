#include "pet_window/tutorial_helpers.hpp"

#include "core/app_state.hpp"
#include "pet_window/geometry.hpp"
#include "pet_window/placement.hpp"
#include "pet_window/private/geometry.hpp"
#include "pet_window/skill_menu_layout.hpp"
#include "shell/app.hpp"

namespace pet_window {

bool same_pet_window_request(const std::optional<PetTutorialHandoff>& stored, const PetTutorialHandoffRequest& request) {
    if (!stored || stored->correlation_id != request.correlation_id) return false;
    if (request.pet_id != request.active_pet_id) return false;
    if (!request.pet_window_visible || !request.main_window_visible) return false;
    if (!stored->acknowledged || stored->consumed) return false;
    if (!stored->pet_id || *stored->pet_id != request.pet_id) return false;
    if (stored->account_uid != request.account_uid) return false;
    return stored->main_window_presentation_id == request.main_window_presentation_id &&
           stored->skill_tutorial_generation == request.skill_tutorial_generation;
}

base::Result<PetPositionPersistOutcome> move_pet_for_tutorial_placement(
    const shell::App& app, const shell::Window& pet, std::vector<std::uint64_t>& snapshots,
    const std::vector<shell::Monitor>& monitors, double stage_x, double stage_y, double scale) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("pet window not found");
    auto closed = swap_pet_skill_menu_native_state(app, false, std::nullopt);
    if (!closed) return base::fail(closed.error());
    if (*closed) snapshots.push_back(**closed);
    const shell::PhysicalPosition stage{saturate_i32(stage_x), saturate_i32(stage_y)};
    const auto areas = core::monitor_work_areas(monitors);
    const auto origin = pet_window_origin_from_stage_point(areas, stage, scale);
    if (auto moved = pet.set_position(origin); !moved) return base::fail(moved.error());
    // The requested stage point is kept, not the origin worked out from it.
    return persist_pet_window_position(app, stage.x, stage.y);
}

base::Status complete_pet_geometry_update(const shell::App& app) {
    auto pending = take_pending_pet_geometry(app);
    if (!pending) return base::fail(pending.error());
    if (!*pending) return base::ok();
    return apply_pet_geometry(app, **pending, true);
}

}  // namespace pet_window
