#pragma once
// The pet window's own steps for the claim of its frame (see ../geometry.hpp): the
// pending request, the update pass and the deferred update task.
#include <optional>

#include "base/result.hpp"
#include "pet_window/private/state.hpp"

namespace shell {
class App;
}

namespace pet_window {

// The one rule for taking the idle window (a drag, an update another feature
// makes): kRecoveryInProgress while a recovery runs, kWindowBusy while the window
// is not idle, else the window enters `phase`. The caller holds the geometry lock;
// the recovery lock is taken here (geometry before recovery).
base::Status take_idle_pet_window(PetWindowState& pet, PetGeometryState& geometry, PetGeometryPhase phase);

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

}  // namespace pet_window
