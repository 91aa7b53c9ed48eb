#pragma once
// Bringing the pet window's visibility back in line after anything that can
// make it wrong changed, and showing a pet that should be on screen again. The
// decision itself is the presentation rule's (presentation.hpp).
#include "base/result.hpp"
#include "core/settings.hpp"

namespace shell {
class App;
}

namespace pet_window {

// Asks for a geometry pass that restores the visibility (now, or once the drag or
// update holding the window ends), republishes the Ask window's native state and
// answers the settings.
base::Result<core::Settings> sync_pet_window_visibility(const shell::App& app);

struct DesktopWindowVisibility {
    // The pet window is visible and the pet page has presented a frame.
    bool pet_ready = false;
    bool ask_visible = false;
};
base::Result<DesktopWindowVisibility> desktop_window_visibility(const shell::App& app);

// Shows the pet window again when nothing holds it hidden and a frame was
// presented; never hides it or changes its input or frame.
base::Status reassert_pet_window(const shell::App& app);

}  // namespace pet_window
