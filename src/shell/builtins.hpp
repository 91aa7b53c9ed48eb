#pragma once
// The shell's own commands that pages call as "plugin:<name>|<command>".
#include <vector>

#include "shell/app.hpp"

namespace shell {

std::vector<Plugin> builtin_plugins();

}  // namespace shell
