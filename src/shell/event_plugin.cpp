/*
 * Turns a page's two event commands into calls on the App's own emit and emit_to. Each handler
 * reads its arguments first and answers the reply once: with the first argument that fails to
 * read, or with what the App's call returned. Both handlers share the payload rule.
 */
#include "shell/event_plugin.hpp"

#include "shell/arguments.hpp"
#include "shell/replies.hpp"
#include "shell/command_call.hpp"

namespace shell {
namespace {

// A missing payload, or a call whose body is not a JSON object, becomes null, so an event without
// data still goes out.
base::Json payload_of(const CommandCall& call) {
    const auto* args = std::get_if<base::Json>(&call.payload);
    if (args == nullptr || !args->is_object()) return nullptr;
    auto found = args->find("payload");
    return found == args->end() ? base::Json(nullptr) : *found;
}

// A target is a window label, or an object that names one under "label".
base::Result<std::string> target_label(const base::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object()) {
        auto label = value.find("label");
        if (label != value.end() && label->is_string()) return label->get<std::string>();
    }
    return base::fail(shell::invalid_type(value, "a window label"));
}

void emit(CommandCall call) {
    auto event = shell::read_text(shell::ArgumentRequest{"emit", "event", call});
    if (!event) {
        shell::answer(call.reply, base::Status(base::fail(std::move(event.error()))));
        return;
    }
    shell::answer(call.reply, call.app.emit(*event, payload_of(call)));
}

void emit_to(CommandCall call) {
    auto event = shell::read_text(shell::ArgumentRequest{"emit_to", "event", call});
    if (!event) {
        shell::answer(call.reply, base::Status(base::fail(std::move(event.error()))));
        return;
    }
    // Read after the event, so a call wrong in both arguments is answered for the event alone.
    auto target = shell::read_record<std::string>(shell::ArgumentRequest{"emit_to", "target", call}, target_label);
    if (!target) {
        shell::answer(call.reply, base::Status(base::fail(std::move(target.error()))));
        return;
    }
    shell::answer(call.reply, call.app.emit_to(*target, *event, payload_of(call)));
}

}  // namespace

Plugin event_plugin() { return Plugin{"event", {{"emit", emit}, {"emit_to", emit_to}}}; }

}  // namespace shell
