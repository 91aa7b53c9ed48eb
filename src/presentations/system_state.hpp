#pragma once
// How the wellness breaks see the system: active, locked or sleeping.
#include "base/json.hpp"
#include "base/result.hpp"

namespace core {
struct AppState;
}

namespace presentations {

// "sleeping" when the system sleeps, else "locked" when the session is locked, else "active".
base::Result<base::Json> get_wellness_system_state(core::AppState& state);

}  // namespace presentations
