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
#include "pet_window/shared_state.hpp"

namespace shell {
class App;
}

namespace pet_window {

// Lets go of the window (phase Idle) leaving the request pending. A poisoned lock does nothing.
void mark_pet_geometry_pending(const shell::App& app, PetGeometryRequest request);
// Claims the window for an update pass: the claimed request, or none when the
// window is busy or a recovery runs (the request then stays pending).
base::Result<std::optional<PetGeometryRequest>> begin_pet_geometry_update(const shell::App& app,
                                                                          bool restore_visibility);
// The next pending request for the owner of an update, or none (the window is released).
base::Result<std::optional<PetGeometryRequest>> take_pending_pet_geometry(const shell::App& app);
// Serves `request` and then every request that arrives meanwhile; the caller holds
// the Updating phase and the window is Idle again when it returns.
base::Status apply_pet_geometry(const shell::App& app, PetGeometryRequest request, bool keep_mode);
// Serves what is pending when the window is idle; whether it is idle with nothing left.
bool apply_deferred_pet_updates(const shell::App& app, bool keep_mode);
// Starts the deferred update task unless one runs.
void start_deferred_pet_updates(const shell::App& app, bool keep_mode);

// Saves the pet scale (clamped; 1.0 when not finite), announces it and resizes
// the window around its stage centre now or once the window is free.
base::Result<core::Settings> apply_pet_scale(const shell::App& app, double scale);
// The command: the settings snapshot after the change.
base::Result<base::Json> set_pet_scale(const shell::App& app, double scale);

}  // namespace pet_window
