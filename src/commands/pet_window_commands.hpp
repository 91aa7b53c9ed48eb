/*
 * Maps the names the pages call to functions of the pet window, most of them in pet_window and
 * three, for showing, hiding and toggling, in pets. A row only declares what to read; rules about
 * who may call sit in the functions, which is why so many rows pass the caller's label or window
 * along. Several commands form sequences tied together by a number the page sends back: the skill
 * menu layout is prepared, confirmed or cancelled under one layoutGeneration, and a bootstrap
 * recovery is prepared first and then carried out with a ticket.
 */
#pragma once
// The pet window's commands: its scale, drag, visibility, the pet page's
// readiness and hit areas, what the main window asks about the pet on screen,
// the surface probe, the move-in target, the skill menu prelayout, the surface
// hand-over protocol and the pointer queries. Pet-window-only commands refuse
// other callers with their own sentence after reading every input.
#include <array>

#include "commands/command_row.hpp"
#include "pet_window/bootstrap_recovery.hpp"
#include "pet_window/composition.hpp"
#include "core/app_state.hpp"
#include "pet_window/display_state.hpp"
#include "pet_window/drag.hpp"
#include "pet_window/geometry.hpp"
#include "pet_window/input_region.hpp"
#include "pet_window/move_in.hpp"
#include "pet_window/pointer_queries.hpp"
#include "pet_window/probe_command.hpp"
#include "pet_window/readiness.hpp"
#include "pet_window/skill_menu_layout.hpp"
#include "pet_window/surface_probe.hpp"
#include "pet_window/video_leases.hpp"
#include "pet_window/visibility.hpp"
#include "pets/pet_enabled.hpp"

namespace commands {

// Inputs are listed in the order the function takes them, and that order differs between rows:
// confirm_windows_pet_skill_menu_layout has the app state before the label,
// begin_pet_video_handoff_transition the label before the state. Check the function before copying
// a neighbouring row. Rows need not be sorted, since the dispatcher builds its own index by name,
// but a name may occur only once in what it is given. The surface probe is the one async row; the
// rest run on the calling thread, so a slow function there holds that thread. In
// set_pet_renderer_ready only stage and preservePresentedFrame may be left out.
inline constexpr std::array kPetWindowCommandRows = {
    sync_row<"begin_pet_window_drag", pet_window::begin_pet_window_drag, in::App,
             in::Optional<"pressedAt", pet_window::read_drag_press>>(),
    sync_row<"cancel_pet_window_drag", pet_window::cancel_pet_window_drag, in::App,
             in::Optional<"admissionId", shell::u64_value>>(),
    sync_row<"get_pet_display_state", pet_window::pet_display_state, in::App, in::Text<"petId">,
             in::Text<"assetStateId">>(),
    sync_row<"get_windows_pet_composition", pet_window::get_windows_pet_composition, in::App, in::CallerLabel>(),
    sync_row<"hide_pet", pets::hide_pet, in::App>(),
    sync_row<"prepare_pet_bootstrap_recovery", pet_window::prepare_pet_bootstrap_recovery, in::App, in::CallerLabel,
             in::Text<"accountKey">, in::Text<"petId">, in::Text<"assetStateId">>(),
    sync_row<"reassert_pet_window", pet_window::reassert_pet_window, in::App>(),
    sync_row<"recover_pet_bootstrap", pet_window::recover_pet_bootstrap, in::App, in::CallerLabel, in::U64<"ticket">,
             in::Text<"accountKey">, in::Text<"petId">, in::Text<"assetStateId">>(),
    sync_row<"set_pet_hint_input_regions", pet_window::set_pet_hint_input_regions, in::App, in::CallerLabel,
             in::Optional<"regions", pet_window::read_hint_rects>>(),
    sync_row<"set_pet_input_ready", pet_window::set_pet_input_ready, in::App, in::CallerLabel, in::Bool<"ready">>(),
    sync_row<"set_pet_renderer_ready", pet_window::set_pet_renderer_ready, in::App, in::CallerLabel, in::Text<"petId">,
             in::Text<"assetStateId">, in::U64<"generation">, in::Bool<"ready">,
             in::Optional<"stage", pet_window::read_renderer_stage>,
             in::Optional<"preservePresentedFrame", shell::bool_value>>(),
    sync_row<"set_pet_scale", pet_window::set_pet_scale, in::App, in::Number<"scale">>(),
    sync_row<"show_pet", pets::show_pet, in::App>(),
    sync_row<"toggle_pet", pets::toggle_pet, in::App>(),
    sync_row<"begin_pet_video_handoff_transition", pet_window::begin_pet_video_handoff_transition, in::CallerLabel,
             in::State<core::AppState>>(),
    sync_row<"cancel_windows_pet_skill_menu_layout", pet_window::cancel_windows_pet_skill_menu_layout, in::App,
             in::CallerLabel, in::U64<"layoutGeneration">>(),
    sync_row<"capture_pet_window_surface_bounds", pet_window::capture_pet_window_surface_bounds, in::CallerLabel>(),
    sync_row<"confirm_windows_pet_skill_menu_layout", pet_window::confirm_windows_pet_skill_menu_layout,
             in::State<core::AppState>, in::CallerLabel, in::U64<"layoutGeneration">>(),
    sync_row<"finish_pet_geometry_transition", pet_window::finish_pet_geometry_transition, in::CallerLabel,
             in::Text<"traceId">, in::U64<"snapshotGeneration">>(),
    sync_row<"finish_pet_skill_menu_resize_transition", pet_window::finish_pet_skill_menu_resize_transition, in::App,
             in::CallingWindow, in::Text<"traceId">, in::Bool<"open">, in::U64<"snapshotGeneration">>(),
    sync_row<"finish_pet_video_handoff_transition", pet_window::finish_pet_video_handoff_transition, in::App,
             in::CallerLabel, in::U64<"generation">>(),
    sync_row<"get_double_click_interval_ms", pet_window::get_double_click_interval_ms, in::App>(),
    sync_row<"get_global_primary_mouse_pressed", pet_window::get_global_primary_mouse_pressed, in::App>(),
    sync_row<"get_native_playback_policy_diagnostic", pet_window::get_native_playback_policy_diagnostic, in::App,
             in::CallingWindow>(),
    sync_row<"get_pet_stage_surface_evidence", pet_window::get_pet_stage_surface_evidence, in::CallerLabel,
             in::State<core::AppState>>(),
    sync_row<"get_pet_video_handoff_surface_evidence", pet_window::get_pet_video_handoff_surface_evidence,
             in::CallerLabel, in::State<core::AppState>, in::U64<"generation">>(),
    sync_row<"is_pet_snapshot_lease_active", pet_window::is_pet_snapshot_lease_active, in::CallerLabel,
             in::Record<"owner", pet_window::read_snapshot_lease_owner>, in::U64<"generation">>(),
    sync_row<"prepare_windows_pet_skill_menu_layout", pet_window::prepare_windows_pet_skill_menu_layout, in::App,
             in::CallerLabel, in::Bool<"open">, in::U64<"layoutGeneration">>(),
    sync_row<"get_pet_move_in_target", pet_window::get_pet_move_in_target, in::App, in::CallerLabel>(),
    sync_row<"set_pet_move_in_target", pet_window::set_pet_move_in_target, in::App, in::CallerLabel,
             in::Optional<"petId", shell::text_value>, in::U64<"requestId">>(),
    async_row<"probe_pet_surface_geometry", pet_window::probe_pet_surface_geometry, in::App, in::CallingWindow,
              in::Record<"probe", pet_window::read_probe>>(),
};

}  // namespace commands
