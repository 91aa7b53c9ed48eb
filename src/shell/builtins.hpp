#pragma once
// The shell's own commands that pages call as "plugin:<name>|<command>".
#include <optional>
#include <vector>

#include "shell/app.hpp"

namespace shell {

// In start-up order: file and message dialogs (from the desktop backend; none on a
// simulated desktop), the opener, the updater, the process, the windows' resource
// tables, then the application's facts, page events, the program's folders and the
// window getters.
std::vector<Plugin> builtin_plugins(std::optional<Plugin> dialogs, Plugin updater);

}  // namespace shell
