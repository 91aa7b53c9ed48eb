/*
 * Joins the command rows of ten subsystems into one compile-time table and builds the handler that
 * finds a page command there by name. The handler owns a dispatcher, and the dispatcher hands the
 * work it does not run in place to the runtime.
 */
#include "commands/command_table.hpp"

#include "commands/command_row.hpp"
#include "commands/account_commands.hpp"
#include "commands/assistant_commands.hpp"
#include "commands/core_commands.hpp"
#include "commands/device_commands.hpp"
#include "commands/heartbeat_commands.hpp"
#include "commands/media_commands.hpp"
#include "commands/pet_commands.hpp"
#include "commands/pet_window_commands.hpp"
#include "commands/presentation_commands.hpp"
#include "commands/reminder_commands.hpp"
#include "runtime/runtime.hpp"
#include "shell/command_call.hpp"

namespace commands {
namespace {

// Every subsystem's rows, joined and sorted by name when the program is compiled.
constexpr auto kTable = join_rows(
    kCoreCommandRows,
    kAccountCommandRows,
    kAssistantCommandRows,
    kDeviceCommandRows,
    kHeartbeatCommandRows,
    kMediaCommandRows,
    kPetCommandRows,
    kPetWindowCommandRows,
    kPresentationCommandRows,
    kReminderCommandRows);
static_assert(names_unique(kTable), "two command rows share one name");

}  // namespace

// The table has static storage, so the span and any pointers into it stay valid for the whole run.
std::span<const CommandEntry> command_table() { return kTable; }

shell::InvokeHandler invoke_handler(const std::shared_ptr<runtime::Runtime>& runtime) {
    // The spawner holds its own reference to the runtime, which therefore lives at least as long
    // as the dispatcher.
    auto dispatcher = std::make_shared<Dispatcher>(
        command_table(), [runtime](std::function<void()> task) { runtime->spawn(std::move(task)); });
    return [dispatcher](shell::CommandCall call) { return dispatcher->dispatch(std::move(call)); };
}

}  // namespace commands
