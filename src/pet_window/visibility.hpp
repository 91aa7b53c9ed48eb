#pragma once
// Whether the pet window is on screen, as every feature that changes what the
// pet should show asks for it. For now the one rule is the pet setting: the
// "pet" window shows while petEnabled is true and hides otherwise; the pet
// window's presentation rules take this place when they land.
#include "base/result.hpp"
#include "core/settings.hpp"

namespace shell {
class App;
}

namespace pet_window {

// Brings the pet window in line with the settings and answers them. Without a
// pet window there is nothing to bring in line: "pet window not found".
base::Result<core::Settings> sync_pet_window_visibility(const shell::App& app);

// Shows the pet window again when it should be visible (after a pet switch or
// a show request), so a window another program covered comes back.
base::Status reassert_pet_window(const shell::App& app);

}  // namespace pet_window
