#include "commands/command_table.hpp"

#include <array>

#include "commands/presentation_commands.hpp"
#include "runtime/runtime.hpp"
#include "shell/command_call.hpp"

namespace commands {
namespace {

// Sorted by name for the reader's sake; the dispatcher indexes the table itself.
constexpr std::array kTable = {
    CommandEntry{"get_wellness_system_state", CommandKind::Sync, get_wellness_system_state_adapter},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

shell::InvokeHandler invoke_handler(const std::shared_ptr<runtime::Runtime>& runtime) {
    auto dispatcher = std::make_shared<Dispatcher>(
        command_table(), [runtime](std::function<void()> task) { runtime->spawn(std::move(task)); });
    return [dispatcher](shell::CommandCall call) { return dispatcher->dispatch(std::move(call)); };
}

}  // namespace commands
