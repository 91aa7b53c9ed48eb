#pragma once
// The main window: shown and focused on demand, hidden instead of closed.
#include "base/result.hpp"

namespace shell {
class App;
}

namespace core {

// Installs the main window's event handler (its close button hides it).
base::Status restore_main_window(shell::App& app);

// Shows, restores and focuses the main window.
base::Status show_main_window(shell::App& app);

}  // namespace core
