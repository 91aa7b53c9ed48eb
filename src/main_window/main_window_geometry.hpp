#pragma once
// The main window comes back where the user left it. Only its position is kept
// (settings "mainWindowPosition"), and only a place the user chose: where the program
// or the desktop put the window is never written. The size starts from the window's
// configured size each run, pulled into the screen's work area at any scale, and
// decides how large the window counts as when it is pulled onto a work area. After a
// restore, and after the window came up, it is left alone for a second, so the
// desktop's own adjustments are not mistaken for the user's; the user's moves are
// written back once no other one came for a quarter of a second.
//
// Threads: restores and captures touch the window, so they run on the main thread
// (a capture asked for elsewhere is posted there). The two timers only post back to
// the main thread or write settings.json. Each field of `MainWindowRestoreState`
// says who writes and reads it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "core/settings.hpp"
#include "core/window_placement.hpp"
#include "runtime/clock.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace main_window {


inline constexpr double kMainWindowMinWidth = 860.0;
inline constexpr double kMainWindowMinHeight = 680.0;
inline constexpr double kMainWindowMaxLength = 32768.0;
// Room left around a window fitted to a small screen for the desktop's frame (title
// bar, borders), in logical pixels: larger than any common frame.
inline constexpr double kMainWindowFrameAllowance = 48.0;
// How long after a restore the window's moves belong to the restore.
inline constexpr runtime::Duration kMainWindowRestoreSettle{1000};
// The quiet period after the last move or resize before the position is written.
inline constexpr runtime::Duration kMainWindowCaptureQuiet{250};

// The window as it stands: outer position in physical pixels, inner size in
// logical pixels, clamped into the window's allowed range.
struct MainWindowGeometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const MainWindowGeometry&) const = default;
};

// Where a restore puts the window: the size it counted with (logical) and the
// outer position it moved to (physical).
struct MainWindowPlacement {
    double width = 0;
    double height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const MainWindowPlacement&) const = default;
};

// How a settling placement ends. After a restore, a window that moved on since is
// captured; after the window came up, wherever the desktop put it is adopted.
enum class SettleEnd { CaptureWhenMoved, AdoptPlace };

struct MainWindowRestoreGuard {
    bool restoring = false;
    std::uint64_t active_generation = 0;
    std::uint64_t generation_counter = 0;
};

// What the restore and the capture keep between the window's events: the main window's
// own state, managed on the application and made on first use.
struct MainWindowRestoreState {
    // Whether a restore settles, and which generation of it may end it. Written on the
    // main thread (a restore begins, a move extends it, it ends); read too by the
    // capture's quiet timer on a runtime thread before it writes, hence the lock.
    base::Guarded<MainWindowRestoreGuard> guard;
    // A restore waits until the window is back in its normal state. Set by a restore
    // and taken up by the next capture, both on the main thread only; atomic all the
    // same, so that a reader elsewhere could never race it.
    std::atomic<bool> restore_pending{false};
    // A capture is making the pending restore: the moves that restore causes are not
    // captured in turn. Set and cleared around the restore on the main thread.
    std::atomic<bool> restore_running{false};
    // Moves on with every capture and every restore; a capture's delayed write goes
    // ahead only while it still holds the latest number. Moved on on the main thread,
    // read by the quiet timer and the settings write on runtime threads: atomic.
    std::atomic<std::uint64_t> capture_sequence{0};
    // The target of the restore in progress and how it ends: written only when a
    // restore begins and read only when it ends, both on the main thread.
    base::Guarded<std::optional<MainWindowPlacement>> placement;
    base::Guarded<SettleEnd> end{SettleEnd::CaptureWhenMoved};
    // Where the program or the desktop last put the window, until the user moves it:
    // a capture that finds the window there has no place of the user's to write.
    // Main thread only.
    base::Guarded<std::optional<core::WindowPosition>> placed_at;
};

std::shared_ptr<MainWindowRestoreState> main_window_restore_state(const shell::App& app);

// ---- pure rules ----------------------------------------------------------------

// None while the window is minimised (a failed query counts as not) or has no
// usable size; the shell's text when its position or size cannot be read.
base::Result<std::optional<MainWindowGeometry>> read_main_window_geometry(const shell::Window& window);

// The saved position pulled fully into the work area of `monitors[index]`, with the
// window counted at least 860 x 680 and at most the work area's size. None when the
// window at the saved position would not overlap that work area at all.
std::optional<MainWindowPlacement> main_window_size_rule(std::span<const core::MonitorWorkArea> monitors,
                                                         std::size_t index, double requested_width,
                                                         double requested_height, core::WindowPosition saved);

// The window counted like above and centred in `area` (halves toward zero).
MainWindowPlacement center_main_window(double requested_width, double requested_height,
                                       const core::MonitorWorkArea& area);

// `current` when there is one, else the desktop's primary monitor.
std::optional<shell::Monitor> current_or_primary_monitor(std::optional<shell::Monitor> current,
                                                         const shell::App& app);

// ---- restore and capture -------------------------------------------------------

// Puts the window at its saved position, or marks the restore pending when the
// window is minimised or has no usable size yet.
base::Status restore_main_window_geometry(const shell::App& app, const shell::Window& window);

// Begins a restore: cancels every delayed write and answers the restore's
// generation. None when the restore guard is poisoned (the restore is skipped).
std::optional<std::uint64_t> begin_main_window_restore(const shell::App& app, const MainWindowPlacement& target,
                                                       SettleEnd end = SettleEnd::CaptureWhenMoved);

// The window's size and smallest size pulled into the work area of its monitor, so
// that no scale makes it larger than the screen; a window that no longer lies inside
// the work area is centred on it. The desktop's moves while this settles are its own.
void fit_main_window_to_work_area(const shell::App& app, const shell::Window& window);

// The presentation's part: a pending restore is made, a settling one extended, and a
// window that has just come up settles where the desktop puts it, without that place
// being written. Nothing is captured: only the user's own moves are.
void settle_main_window_after_presentation(const shell::App& app, bool came_up);

// True while a restore is settling. A poisoned guard is logged and counts as
// settling, so that nothing is written from a state nobody can vouch for.
bool is_main_window_restore_active(const shell::App& app);

// Reacts to a move, a resize, a close request or a presentation: extends a settling
// restore, makes a pending one, or schedules the position's write.
void capture_main_window_geometry(const shell::App& app);

// Writes {x, y} as the saved position unless a later capture or a restore came in
// the meantime, a pet display recovery runs, or it is already saved. Sends no
// "settings://changed".
base::Status persist_main_window_position(const shell::App& app, std::uint64_t sequence, core::WindowPosition position);

// True from a display recovery's request until it completed (or while its state
// cannot be read): the desktop moves windows about meanwhile, and none of those moves
// is the user's.
bool pet_display_recovery_active(const shell::App& app);

}  // namespace main_window
