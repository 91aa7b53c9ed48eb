#pragma once
// Keeping the pet window transparent: after its input shape, click-through or
// visibility changed, the window's transparent background and shape are put back
// and it is redrawn. Always on the main thread.
#include <string>

namespace shell {
class App;
}

namespace pet_window {

// Queues a repair on the main thread; `reason` names what changed ("show", "cursor", "region").
void schedule_pet_composition_repair(const shell::App& app, const std::string& reason);

}  // namespace pet_window
