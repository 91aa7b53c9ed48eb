#include "shell/builtins.hpp"

#include "shell/app_plugin.hpp"
#include "shell/command_call.hpp"
#include "shell/event_plugin.hpp"
#include "shell/opener.hpp"
#include "shell/path_plugin.hpp"
#include "shell/window_plugin.hpp"

namespace shell {
namespace {

Reply null_reply() { return Reply{true, "null"}; }

Reply error_text(const std::string& text) { return Reply{false, base::Json(text).dump()}; }

// "plugin:process|exit": the page asks the program to exit; the request takes the
// same road as every other exit request.
void process_exit(CommandCall call) {
    int code = 0;
    if (const auto* payload = std::get_if<base::Json>(&call.payload); payload && payload->is_object()) {
        auto found = payload->find("code");
        if (found != payload->end() && !found->is_null()) {
            if (!found->is_number_integer()) {
                call.reply.send(error_text("invalid args `code` for command `exit`: expected i32"));
                return;
            }
            code = found->get<int>();
        }
    }
    call.app.request_exit(code);
    call.reply.send(null_reply());
}

// "plugin:process|restart": the same exit road, and the program starts again afterwards.
void process_restart(CommandCall call) {
    call.app.request_restart();
    call.reply.send(null_reply());
}

}  // namespace

std::vector<Plugin> builtin_plugins(std::optional<Plugin> dialogs, Plugin updater) {
    return {
        dialogs ? std::move(*dialogs) : Plugin{"dialog", {}},
        opener_plugin(),
        std::move(updater),
        Plugin{"process", {{"exit", process_exit}, {"restart", process_restart}}},
        app_plugin(),
        event_plugin(),
        path_plugin(),
        window_plugin(),
    };
}

}  // namespace shell
