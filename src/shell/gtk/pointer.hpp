#pragma once
// The pointer's buttons on the X11 display GTK opened: the button mask of a pointer
// query and the pointer mapping (buttons 1 and 3 exchanged: swapped for a left hand).
#include <memory>

#include "platform/pointer.hpp"

namespace shell::gtk {

std::shared_ptr<platform::PointerDevice> x11_pointer_device();

}  // namespace shell::gtk
