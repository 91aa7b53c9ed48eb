#pragma once
#include "base/result.hpp"

namespace shell {
class App;
}

namespace presentations {

// Creates the hidden fullscreen "screensaver" window over the primary monitor.
base::Status create_screensaver_window(shell::App& app);

}  // namespace presentations
