#pragma once
// Where the pet window goes, by the shared placement rules (core/window_placement)
// and the pet window's layout: where the window must stand for its stage to land
// on a point, which part of it shows the pet, and which display shows the visible
// pet. Nothing here keeps state; coordinates are physical desktop pixels.
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "core/window_placement.hpp"
#include "pet_window/window_layout.hpp"
#include "shell/geometry.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace pet_window {

// The desktop's text scale (see window_scale_factor in layout.hpp): the primary
// monitor's, from 1 up; X11 has one font resolution for the whole screen.
double desktop_text_scale(const shell::App& app);
// The monitors' work areas, their scales with the text scale: what a length of the pet's
// layout takes on each.
std::vector<core::MonitorWorkArea> pet_work_areas(std::span<const shell::Monitor> monitors);
std::vector<core::MonitorWorkArea> pet_work_areas(const shell::App& app);

// Outer position of the pet window whose stage's top-left corner is `stage_point`.
shell::PhysicalPosition pet_window_origin_from_stage_point(std::span<const core::MonitorWorkArea> monitors,
                                                           shell::PhysicalPosition stage_point, double pet_scale);

// The square in which the pet is visible, from the window's real outer rectangle
// and its logical layout (the window may have been resized by the desktop).
shell::PhysicalRect visible_stage_square(shell::PhysicalPosition outer_position, shell::PhysicalSize outer_size,
                                         const PetWindowLayout& layout);

// The pet window position for `stage_point` on the application's monitors.
base::Result<shell::PhysicalPosition> place_pet_window_on_monitors(const shell::App& app,
                                                                   shell::PhysicalPosition stage_point,
                                                                   double pet_scale);

// The display showing the visible pet of `pet_window`. When its geometry cannot
// be read it logs and falls back to the window's monitor, then the primary one.
base::Result<std::optional<shell::Monitor>> select_display_from_pet_geometry(const shell::App& app,
                                                                             const shell::Window& pet_window);

}  // namespace pet_window
