#pragma once
// The tray icon: the way back to the program while its windows are hidden.
#include "base/result.hpp"

namespace shell {
class App;
}

namespace core {

base::Status build_tray(shell::App& app);

}  // namespace core
