#pragma once
// The windows that float over the desktop (pet, Ask, reminder, screensaver) share
// one look: no frame, a transparent page, above other windows, out of the taskbar.
#include <string>

#include "shell/window.hpp"

namespace shell {
class App;
}

namespace core {

// Hidden, undecorated, transparent, always on top, out of the taskbar, without a
// shadow; its page is "index.html?<label>" and its title the localised one.
shell::WindowDescription overlay_window_description(const shell::App& app, const std::string& label);

}  // namespace core
