#pragma once
// The program's page commands and the dispatcher installed as the shell's handler.
#include <memory>
#include <span>

#include "commands/dispatcher.hpp"
#include "shell/app.hpp"

namespace runtime {
class Runtime;
}

namespace commands {

std::span<const CommandEntry> command_table();

// The handler the shell calls for every page command that is not a built-in.
shell::InvokeHandler invoke_handler(const std::shared_ptr<runtime::Runtime>& runtime);

}  // namespace commands
