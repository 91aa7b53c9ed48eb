#include "shell/builtins.hpp"

#include <cstdint>
#include <string>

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

// "plugin:resources|close": the page gives back a value it holds by number (an update
// record after its install); only the calling window's own table is touched.
void resources_close(CommandCall call) {
    const auto* payload = std::get_if<base::Json>(&call.payload);
    const base::Json* rid = nullptr;
    if (payload != nullptr && payload->is_object()) {
        if (auto found = payload->find("rid"); found != payload->end()) rid = &*found;
    }
    if (rid == nullptr || !rid->is_number_unsigned() || rid->get<std::uint64_t>() > UINT32_MAX) {
        call.reply.send(error_text("invalid args `rid` for command `close`: expected u32"));
        return;
    }
    const auto id = rid->get<std::uint32_t>();
    if (!call.app.close_resource(call.window_label, id)) {
        call.reply.send(error_text("The resource id " + std::to_string(id) + " is invalid."));
        return;
    }
    call.reply.send(null_reply());
}

}  // namespace

std::vector<Plugin> builtin_plugins(std::optional<Plugin> dialogs, Plugin updater) {
    return {
        dialogs ? std::move(*dialogs) : Plugin{"dialog", {}},
        opener_plugin(),
        std::move(updater),
        Plugin{"process", {{"exit", process_exit}, {"restart", process_restart}}},
        Plugin{"resources", {{"close", resources_close}}},
        app_plugin(),
        event_plugin(),
        path_plugin(),
        window_plugin(),
    };
}

}  // namespace shell
