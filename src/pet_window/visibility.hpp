#pragma once
// Bringing the pet window's visibility back in line after anything that can
// make it wrong changed, and showing a pet that should be on screen again. The
// decision itself is the presentation rule's (presentation.hpp).
#include <functional>
#include <string>

#include "base/result.hpp"
#include "core/settings.hpp"

namespace shell {
class App;
}

namespace pet_window {

// Asks for a geometry pass that restores the visibility (now, or once the drag or
// update holding the window ends), republishes the Ask window's native state and
// answers the settings. Off the main thread it is queued there as
// sync_pet_window_visibility_on_main does, a failure is logged, and the settings are
// answered as they are now.
base::Result<core::Settings> sync_pet_window_visibility(const shell::App& app);

// The same sync for callers on any thread. The geometry pass, the window calls and
// the desktop overlay writer lock belong to the main thread: there the sync runs at
// once; from another thread it is queued on the main loop and this returns without
// waiting for it, so a worker never holds that lock, nor waits for the main loop
// while the main thread may be waiting for a lock. `on_failure` gets the error text
// on the main thread.
void sync_pet_window_visibility_on_main(const shell::App& app, std::function<void(const std::string&)> on_failure);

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
