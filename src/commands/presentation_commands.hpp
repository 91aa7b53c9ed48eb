#pragma once
// Page commands of the pet presentations.
#include "shell/command_call.hpp"

namespace commands {

void get_wellness_system_state_adapter(shell::CommandCall call);

}  // namespace commands
