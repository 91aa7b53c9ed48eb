#pragma once
// Who may change the pet window's frame, and the one routine that resizes and
// re-places it for the scale in force. A drag, an update pass, a display
// recovery, the skill menu and the skill tutorial each claim the window first;
// a request that finds it claimed waits in the pending request and is served
// when the owner lets go, or by the deferred update task. Everything here runs
// on the main thread; the deferred task sleeps on the runtime's clock and comes
// back to the main thread for each look.
#include <optional>

#include "base/result.hpp"
#include "core/settings.hpp"

namespace shell {
class App;
}

namespace pet_window {

inline constexpr const char* kRecoveryInProgress = "pet display recovery is in progress";
inline constexpr const char* kWindowBusy = "pet window is already being dragged or updated";

// Claims the window for an update another feature makes (the skill menu, the skill
// tutorial) by the rule a drag's claim follows: refused while a display recovery
// runs (kRecoveryInProgress) or a drag or another update holds the window
// (kWindowBusy). On the main thread.
base::Status claim_pet_geometry(const shell::App& app);
// Ends that update: a geometry request that came in meanwhile is served (resize and
// re-place, without saving the stage point), then the window is let go.
base::Status release_pet_geometry(const shell::App& app);

// Saves the pet scale (clamped; 1.0 when not finite), announces it and resizes
// the window around its stage centre now or once the window is free.
base::Result<core::Settings> apply_pet_scale(const shell::App& app, double scale);
// The command: the settings snapshot after the change.
base::Result<base::Json> set_pet_scale(const shell::App& app, double scale);

}  // namespace pet_window
