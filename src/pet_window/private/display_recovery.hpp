#pragma once
// The display recovery's claim of the window, which the surface probe shares.
#include "base/result.hpp"
#include "pet_window/private/state.hpp"

namespace pet_window {

enum class WindowClaim { Claimed, Busy };

// Takes the window for an update (phase Updating) unless a drag, an update or a
// recovery holds it. Geometry lock first, then the recovery lock.
base::Result<WindowClaim> claim_pet_window(PetWindowState& pet);

}  // namespace pet_window
