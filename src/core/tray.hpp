#pragma once
// The tray icon: the way back to the program while its windows are hidden.
#include "base/result.hpp"

namespace shell {
class App;
}

namespace core {

base::Status build_tray(shell::App& app);

// Brings the tray's texts in line with the language and the main window; failures are
// logged and the tray keeps its menu.
void refresh_tray(const shell::App& app);

}  // namespace core
