/*
 * Lists a group of pet window commands as rows of name, function and inputs, all of them sync and
 * so run on the calling thread. The layout commands and the hand-over commands carry a generation
 * number from the page, which lets a function tell which layout or hand-over a call belongs to.
 * The pointer queries need nothing but the app handle.
 */
#pragma once
// The pet window's commands for the skill menu prelayout, the surface hand-over
// protocol and the pointer queries. Pet-window-only commands refuse other
// callers with their own sentence after reading every input.
#include <array>

#include "commands/command_row.hpp"
#include "core/app_state.hpp"
#include "pet_window/pointer_queries.hpp"
#include "pet_window/skill_menu_layout.hpp"
#include "pet_window/video_leases.hpp"

namespace commands {

// Every name here also stands in kPetWindowCommandRows. The dispatcher stops the program when it
// is built from a table with one name twice, so a table given to it can hold these rows from only
// one of the two arrays. A change to a function's inputs has to be made in both places. The key
// names differ by purpose: layoutGeneration for the menu layout, snapshotGeneration for the
// geometry and resize transitions, and plain generation for the video hand-over and the snapshot
// lease.
inline constexpr std::array kPetWindowExtraCommandRows = {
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
};

}  // namespace commands
