#pragma once
// Puts the pet window right after the desktop changed under it: a display change,
// a new scale factor, a drag released while a recovery waited, or a probe that
// found the page view or the input region wrong. The newest request wins: it
// waits 750 ms, then tries up to five times, giving way to a drag or an update
// that holds the window, and tells the pages when it is done.
#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace shell {
class App;
}

namespace pet_window {

// Milliseconds before each attempt; the first comes 750 ms after the request.
inline constexpr std::int64_t kRecoveryFirstDelayMs = 750;
inline constexpr std::int64_t kRecoveryAttemptDelaysMs[] = {0, 50, 100, 200, 400};

// Lets go of the window leaving pending requests to the deferred update task.
void defer_pet_geometry_update(const shell::App& app);

// Starts a display recovery for `reason` ("display_change", "dpi_changed",
// "drag_released", "surface_probe"); returns at once.
void request_surface_refresh(const shell::App& app, const std::string& reason);

// One recovery task: only the newest request's task acts.
void recover_pet_display_geometry(const shell::App& app, const std::string& reason, std::uint64_t sequence);

// One repair of the window: true when it reconciled, false when the window was
// busy, an error when a repair step failed. Runs on the main thread.
base::Result<bool> normalize_pet_frame(const shell::App& app, const std::string& reason);

// Start-up: a requested recovery runs the recovery task, and the main window
// gaining the focus completes a pending video hand-over. (The composition root
// sends the desktop's display changes to request_pet_display_recovery.)
void install_display_recovery(shell::App& app);

}  // namespace pet_window
