/*
 * Runs the update command off the calling thread: it reads two arguments, replies with the first
 * one's error that turns up, and otherwise answers with the install's outcome.
 */
#include "commands/update_commands.hpp"

#include "commands/arguments.hpp"
#include "commands/replies.hpp"
#include "core/updater.hpp"
#include "runtime/runtime.hpp"

namespace commands {

void install_cached_update_adapter(shell::CommandCall call) {
    // Downloading and installing block for long: the work goes to the blocking pool.
    shell::App app = call.app;
    // `app` is copied out first because `call` moves into the closure, which then owns the reply.
    app.runtime().spawn_blocking([call = std::move(call)]() mutable {
        auto rid = read_u32({"install_cached_update", "rid", call});
        if (!rid) return call.reply.send(error_reply(rid.error())), void();
        auto channel = read_channel({"install_cached_update", "onEvent", call});
        if (!channel) return call.reply.send(error_reply(channel.error())), void();
        answer(call.reply, core::install_cached_update(call.app, call.window_label, *rid, *channel));
    });
}

}  // namespace commands
