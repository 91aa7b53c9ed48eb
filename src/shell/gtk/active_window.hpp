#pragma once
// The window that has the input focus on the X11 desktop, whichever program owns
// it, as the window manager announces it (_NET_ACTIVE_WINDOW on the root window).
#include <gdk/gdk.h>

#include <cstdint>
#include <optional>

#include "shell/geometry.hpp"

namespace shell::gtk {

// Its frame in device pixels of the root window; none when no window is active, the
// window manager does not say, the window is already gone, or the display is not X11.
// Main thread.
std::optional<PhysicalRect> x11_active_window_frame();

// The X window that has the keyboard focus: the window manager's active window, or the
// server's focus where no window manager keeps one. None when no window has it or the
// display is not X11. Main thread.
std::optional<std::uint64_t> x11_focused_window();

// Hands the focus back to `window` (one that x11_focused_window answered) as a pager
// would, through the window manager where it keeps the active window, else at the
// server: when the focus is still with `holder`, or with no window at all (a click on
// the bare desktop takes it from every window). A window the user turned to meanwhile
// keeps it, and nothing happens when `window` is gone or no longer shown. Main thread.
void x11_give_focus_back(std::uint64_t window, GdkWindow* holder, std::uint32_t time);

}  // namespace shell::gtk
