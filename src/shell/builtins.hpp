#pragma once
// The shell's own commands that pages call as "plugin:<name>|<command>".
#include <optional>
#include <vector>

#include "shell/app.hpp"

namespace shell {

// In start-up order: file dialogs (from the desktop backend; none on a simulated
// desktop), the opener, the updater, the process.
std::vector<Plugin> builtin_plugins(std::optional<Plugin> dialogs, Plugin updater);

}  // namespace shell
