#pragma once
// What the pet page asks about the pointer and its own window for its input
// handling and playback: the double-click interval, whether the primary button
// is down anywhere on the screen, and the playback policy facts of its window.
#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/window.hpp"

namespace shell {
class App;
}

namespace pet_window {

// Milliseconds, as a floating-point number; an interval of 0 is an error.
base::Result<double> get_double_click_interval_ms(const shell::App& app);
// The right button when the buttons are swapped, else the left one.
base::Result<bool> get_global_primary_mouse_pressed(const shell::App& app);
// {"observed_at_ms", "low_power_mode", "thermal_state", "window_visible", "window_focused"};
// a reading the desktop cannot give is null.
base::Json get_native_playback_policy_diagnostic(const shell::App& app, const shell::Window& caller);

}  // namespace pet_window
