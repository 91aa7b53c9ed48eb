#pragma once
// How long the user has not touched keyboard or mouse, from the X11 screen-saver
// extension of the display GTK opened.
#include <memory>

#include "platform/idle_time.hpp"

namespace shell::gtk {

// Answers nothing from its clock where the display has no screen-saver extension.
std::shared_ptr<platform::IdleClock> x11_idle_clock();

}  // namespace shell::gtk
