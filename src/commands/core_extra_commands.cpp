/*
 * Adapters that read at most one argument from a page call, run a core function and answer on the
 * call's reply channel. An unreadable argument is answered with its own error and the core
 * function is not run. The runtime environment is the exception in timing, since it is answered
 * from a spawned task.
 */
#include "commands/core_extra_commands.hpp"

#include "commands/arguments.hpp"
#include "commands/replies.hpp"
#include "core/launch_at_login.hpp"
#include "core/small_commands.hpp"
#include "runtime/runtime.hpp"

namespace commands {

void set_launch_at_startup_adapter(shell::CommandCall call) {
    auto enabled = read_bool({"set_launch_at_startup", "enabled", call});
    if (!enabled) return call.reply.send(error_reply(enabled.error())), void();
    answer(call.reply, core::set_launch_at_startup(call.app, *enabled));
}

void open_external_url_adapter(shell::CommandCall call) {
    auto url = read_text({"open_external_url", "url", call});
    if (!url) return call.reply.send(error_reply(url.error())), void();
    answer(call.reply, core::open_external_url(call.app, *url));
}

void log_fusion_bubble_resolution_adapter(shell::CommandCall call) {
    auto resolution = read_text({"log_fusion_bubble_resolution", "resolution", call});
    if (!resolution) return call.reply.send(error_reply(resolution.error())), void();
    answer(call.reply, core::log_fusion_bubble_resolution(*resolution));
}

void get_desktop_runtime_environment_adapter(shell::CommandCall call) {
    // Only the reply channel and the handle travel: the rest of the call is released here.
    shell::App app = call.app;
    shell::ReplyChannel reply = call.reply;
    // The closure captures copies, because this adapter and its locals are gone by the time the
    // task may run. Capturing by reference would leave the task with dangling handles.
    app.runtime().spawn([app, reply] {
        answer(reply, base::Result<base::Json>(core::get_desktop_runtime_environment(app.runtime())));
    });
}

void get_recent_input_activity_adapter(shell::CommandCall call) {
    answer(call.reply, base::Result<base::Json>(core::get_recent_input_activity()));
}

}  // namespace commands
