#pragma once
// What the main page and the tray know of Ask: whether the pet is on screen and
// ready, whether the Ask window is shown, and whether Ask may be used at all (the
// main page decides that from the account and sets the flag here).
#include <string>

#include "assistant/ask_services.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "pet_window/visibility.hpp"

namespace shell {
class App;
}

namespace assistant {

// {"petReady", "askVisible"}.
base::Json ask_native_state_json(const pet_window::DesktopWindowVisibility& state);

// Brings the tray's Ask item in line and sends "ask://native-state-changed" to Main.
// The event goes out even when the tray failed; the first failure is answered.
base::Status publish_ask_native_state(const shell::App& app);

// Command bodies.
base::Result<base::Json> get_ask_native_state(const shell::App& app, const std::string& caller);
base::Result<bool> is_ask_window_visible(const shell::App& app, const std::string& caller);
base::Result<bool> set_ask_shortcut_available(const shell::App& app, const std::string& caller, bool available);
base::Result<bool> get_ask_shortcut_permission(const std::string& caller, bool prompt);

}  // namespace assistant
