#pragma once
// "plugin:window|…": what a page may ask about windows and monitors, and the drag
// of its own window by the pointer. A getter reads the window named by "label", the
// calling window when none is given.
#include "shell/app.hpp"

namespace shell {

Plugin window_plugin();

}  // namespace shell
