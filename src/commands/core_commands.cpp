#include "commands/core_commands.hpp"

#include "commands/arguments.hpp"
#include "commands/replies.hpp"
#include "core/app_state.hpp"
#include "core/settings.hpp"
#include "core/settings_changes.hpp"

namespace commands {
namespace {

// Every core command reads the shared state first; a missing state is answered here.
std::shared_ptr<core::AppState> state_or_answer(const shell::CommandCall& call, std::string_view command) {
    auto state = read_state<core::AppState>({command, "state", call});
    if (!state) {
        call.reply.send(error_reply(state.error()));
        return nullptr;
    }
    return *state;
}

}  // namespace

void get_settings_adapter(shell::CommandCall call) {
    auto state = state_or_answer(call, "get_settings");
    if (!state) return;
    answer(call.reply, core::get_settings(*state));
}

void save_settings_adapter(shell::CommandCall call) {
    if (!state_or_answer(call, "save_settings")) return;
    auto settings = read_record<core::Settings>({"save_settings", "settings", call}, core::read_settings_value);
    if (!settings) return call.reply.send(error_reply(settings.error())), void();
    answer(call.reply, core::save_settings(call.app, std::move(*settings)));
}

void complete_onboarding_adapter(shell::CommandCall call) {
    if (!state_or_answer(call, "complete_onboarding")) return;
    answer(call.reply, core::complete_onboarding(call.app));
}

void set_locale_adapter(shell::CommandCall call) {
    if (!state_or_answer(call, "set_locale")) return;
    auto locale = read_text({"set_locale", "locale", call});
    if (!locale) return call.reply.send(error_reply(locale.error())), void();
    answer(call.reply, core::set_locale(call.app, *locale));
}

void dev_reset_locale_adapter(shell::CommandCall call) { answer(call.reply, core::dev_reset_locale()); }

}  // namespace commands
