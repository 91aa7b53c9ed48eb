/*
 * Answers the reminder code's questions about Ask and the assistant tutorial by passing them on to
 * the shared state and the assistant module, turning words into that module's types on the way.
 */
#include "reminders/ask_facing.hpp"

#include "assistant/tutorial_records.hpp"
#include "assistant/tutorial_runtime.hpp"
#include "core/app_state.hpp"
#include "shell/app.hpp"

namespace reminders {

// Without a registered AppState the answer is false.
bool ask_available(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    return state && state->ask_available.load();
}

bool assistant_tutorial_active(const shell::App& app) { return assistant::is_assistant_tutorial_active(app); }

std::optional<std::string> assistant_tutorial_account(const shell::App& app) {
    // Works on a snapshot of the run, so the run may end between this answer and its use.
    auto run = assistant::assistant_tutorial_run_snapshot(app);
    if (!run) return std::nullopt;
    return run->target.account_id;
}

std::optional<shell::Monitor> assistant_tutorial_monitor(const shell::App& app) {
    return assistant::assistant_tutorial_monitor(app);
}

void interrupt_assistant_tutorial(const shell::App& app) { assistant::interrupt_assistant_tutorial(app); }

base::Result<bool> apply_assistant_tutorial_action(const shell::App& app, std::string_view run_id, std::string_view action,
                                                   std::string_view claimed_step) {
    // Both words have to name something known before the run is asked at all.
    const auto named_action = assistant::action_named(action);
    const auto named_step = assistant::step_named(claimed_step);
    // Words this side never sends apply to no run.
    if (!named_action || !named_step) return false;
    return assistant::apply_assistant_tutorial_action(app, std::string(run_id), *named_step, *named_action,
                                                      std::nullopt);
}

}  // namespace reminders
