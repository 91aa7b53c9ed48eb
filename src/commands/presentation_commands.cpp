/*
 * Looks up the shared app state for the wellness state query and answers with the result, or with
 * the lookup's error if the state cannot be had.
 */
#include "commands/presentation_commands.hpp"

#include "commands/arguments.hpp"
#include "commands/replies.hpp"
#include "core/app_state.hpp"
#include "presentations/system_state.hpp"

namespace commands {

void get_wellness_system_state_adapter(shell::CommandCall call) {
    auto state = read_state<core::AppState>({"get_wellness_system_state", "state", call});
    if (!state) return call.reply.send(error_reply(state.error())), void();
    answer(call.reply, presentations::get_wellness_system_state(**state));
}

}  // namespace commands
