#pragma once
// The Ask window's native state as the pages and the tray see it: whether the pet
// is on screen with a drawn frame and whether the Ask window shows.
#include "base/json.hpp"

namespace shell {
class App;
}

namespace assistant {

struct AskNativeState {
    bool pet_ready = false;
    bool ask_visible = false;
};

base::Json ask_native_state_json(const AskNativeState& state);

// Tells the tray (through the change listeners) and every page ("ask://native-state-changed").
void publish_ask_native_state(const shell::App& app, const AskNativeState& state);

}  // namespace assistant
