#pragma once
// How the wellness breaks see the system: active, locked or sleeping.
#include "base/json.hpp"
#include "base/result.hpp"

#include <string>

namespace core {
struct AppState;
}

namespace presentations {

// "sleeping" when the system sleeps, else "locked" when the session is locked, else "active".
base::Result<base::Json> get_wellness_system_state(core::AppState& state);

}  // namespace presentations

namespace shell {
class App;
}

namespace presentations {

// Stores whether breaks are on and how often they come ("balanced", "less" or "more";
// anything else becomes "balanced"); always writes, redraws the tray and announces.
base::Result<base::Json> set_wellness_preferences(const shell::App& app, bool enabled, const std::string& frequency);

}  // namespace presentations
