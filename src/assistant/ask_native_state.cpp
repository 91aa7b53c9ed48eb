#include "assistant/ask_native_state.hpp"

#include "core/settings_changes.hpp"
#include "shell/app.hpp"

namespace assistant {

base::Json ask_native_state_json(const AskNativeState& state) {
    return base::Json{{"petReady", state.pet_ready}, {"askVisible", state.ask_visible}};
}

void publish_ask_native_state(const shell::App& app, const AskNativeState& state) {
    core::notify_change_listeners(app);
    (void)app.emit("ask://native-state-changed", ask_native_state_json(state));
}

}  // namespace assistant
