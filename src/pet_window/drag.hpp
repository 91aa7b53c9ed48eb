#pragma once
// Dragging the pet with the primary mouse button. The page asks for a drag; the
// program then follows the pointer on the main thread, polling it every 8 ms on
// the runtime's clock, until the button comes up or 30 s passed. The drag holds
// the window (Dragging) so nothing else moves it meanwhile; at the end the stage
// point is saved and what waited is applied. A watchdog ends a drag that never
// finishes 35 s after it began.
//
// The window keeps the point the user grabbed under the pointer: it moves by how far
// the pointer went from where the press happened, which the page tells, not from
// where the pointer is once the drag is admitted (the page asks only after a few
// pixels, and the pointer travels on while the call crosses a busy machine).
#include <cstdint>
#include <optional>

#include "base/json.hpp"
#include "base/result.hpp"

namespace shell {
class App;
}

namespace pet_window {

// Where the press that starts a drag happened, in the page's screen units (logical
// pixels of the desktop).
struct DragPress {
    double x = 0;
    double y = 0;
};
// {"x": number, "y": number}, both finite.
base::Result<DragPress> read_drag_press(const base::Json& value);

// The admission id of the new drag (ids start at 1 and count refused calls too).
// Without a press, or with one that lies outside the pet window, the drag follows the
// pointer from where it is now.
base::Result<std::uint64_t> begin_pet_window_drag(const shell::App& app, std::optional<DragPress> pressed_at);
// True when the drag with this id was running and is now cancelled; it stops
// moving the window at its next poll.
base::Result<bool> cancel_pet_window_drag(const shell::App& app, std::optional<std::uint64_t> admission_id);

// The ends of a drag (also called by the tracking and the watchdog).
void finish_pet_window_drag(const shell::App& app, std::uint64_t admission_id);
void end_pet_drag_by_watchdog(const shell::App& app, std::uint64_t admission_id);

}  // namespace pet_window
