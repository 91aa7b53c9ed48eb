#pragma once
#include "base/result.hpp"

namespace shell {
class App;
}

namespace pet_window {

// Creates the transparent, click-through-capable "pet" window for the current pet
// scale, in the bottom-right corner of the primary monitor's work area.
base::Status create_pet_window(shell::App& app);

}  // namespace pet_window
