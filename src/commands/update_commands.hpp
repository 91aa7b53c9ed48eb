#pragma once
// The page command that installs an offered update.
#include "shell/command_call.hpp"

namespace commands {

void install_cached_update_adapter(shell::CommandCall call);

}  // namespace commands
