#include "reminders/ask_facing.hpp"

#include "core/app_state.hpp"
#include "reminders/timer.hpp"
#include "shell/app.hpp"

namespace reminders {

bool ask_available(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    return state && state->ask_available.load();
}

void set_ask_available(const shell::App& app, bool available) {
    if (auto state = app.try_state<core::AppState>()) state->ask_available.store(available);
    restart_reminder_schedule(app);
}

bool assistant_tutorial_active(const shell::App&) { return false; }

std::optional<std::string> assistant_tutorial_account(const shell::App&) { return std::nullopt; }

std::optional<shell::Monitor> assistant_tutorial_monitor(const shell::App&) { return std::nullopt; }

void interrupt_assistant_tutorial(const shell::App&) {}

base::Result<bool> apply_assistant_tutorial_action(const shell::App&, std::string_view, std::string_view, std::string_view) {
    return false;
}

}  // namespace reminders
