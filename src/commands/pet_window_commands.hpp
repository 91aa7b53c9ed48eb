#pragma once
// The pet window's commands: its scale, drag, visibility, the pet page's
// readiness and hit areas, and what the main window asks about the pet on screen.
#include <array>

#include "commands/command_row.hpp"
#include "pet_window/display_state.hpp"
#include "pet_window/drag.hpp"
#include "pet_window/geometry.hpp"
#include "pet_window/input_region.hpp"
#include "pet_window/readiness.hpp"
#include "pet_window/visibility.hpp"
#include "pets/pet_enabled.hpp"

namespace commands {

inline constexpr std::array kPetWindowCommandRows = {
    sync_row<"begin_pet_window_drag", pet_window::begin_pet_window_drag, in::App>(),
    sync_row<"cancel_pet_window_drag", pet_window::cancel_pet_window_drag, in::App,
             in::Optional<"admissionId", shell::u64_value>>(),
    sync_row<"get_pet_display_state", pet_window::pet_display_state, in::App, in::Text<"petId">,
             in::Text<"assetStateId">>(),
    sync_row<"hide_pet", pets::hide_pet, in::App>(),
    sync_row<"reassert_pet_window", pet_window::reassert_pet_window, in::App>(),
    sync_row<"set_pet_hint_input_regions", pet_window::set_pet_hint_input_regions, in::App, in::CallerLabel,
             in::Optional<"regions", pet_window::read_hint_rects>>(),
    sync_row<"set_pet_input_ready", pet_window::set_pet_input_ready, in::App, in::CallerLabel, in::Bool<"ready">>(),
    sync_row<"set_pet_renderer_ready", pet_window::set_pet_renderer_ready, in::App, in::CallerLabel,
             in::Text<"petId">, in::Text<"assetStateId">, in::U64<"generation">, in::Bool<"ready">,
             in::Optional<"stage", pet_window::read_renderer_stage>,
             in::Optional<"preservePresentedFrame", shell::bool_value>>(),
    sync_row<"set_pet_scale", pet_window::set_pet_scale, in::App, in::Number<"scale">>(),
    sync_row<"show_pet", pets::show_pet, in::App>(),
    sync_row<"toggle_pet", pets::toggle_pet, in::App>(),
};

}  // namespace commands
