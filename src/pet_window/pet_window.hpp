#pragma once
// The "pet" window: created once at start-up, hidden and click-through, sized for
// the pet scale and placed on its saved or default stage point; its moves are
// saved a moment after they stop and a scale change of its monitor asks for a
// display recovery.
#include <cstdint>

#include "base/result.hpp"
#include "pet_window/shared_state.hpp"
#include "shell/window.hpp"

namespace shell {
class App;
}

namespace pet_window {

base::Status create_pet_window(shell::App& app);

// The window's own events: moves, scale changes and the page starting to load.
void on_pet_window_event(const shell::App& app, const shell::WindowEvent& event);
// A move outside a drag: the epoch moves on, and 250 ms later, unless another move
// or a drag came first, the stage point where the shown window then stands is saved.
void on_pet_window_moved(const shell::App& app);

}  // namespace pet_window
