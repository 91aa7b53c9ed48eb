/*
 * Keeps one shared state per application, holding callbacks into other features, and hands out a
 * complete set of them. Installing stores the set as given, gaps included; each read copies it and
 * fills the gaps from the built-in answers, so a caller can invoke a service without testing it
 * for emptiness. Reading works before anything was installed, as the state is made on first use.
 */
#include "assistant/ask_services.hpp"

#include <utility>

#include "shell/app.hpp"

namespace assistant {
namespace {

AskServices built_in_services() {
    AskServices s;
    s.hide_main_window = [](const shell::App& app) {
        auto main = app.get_window("main");
        return main ? main->hide() : base::ok();
    };
    s.present_main_window = [](const shell::App& app) -> base::Status {
        auto main = app.get_window("main");
        if (!main) return base::ok();
        if (auto shown = main->show(); !shown) return shown;
        return main->set_focus();
    };
    s.sync_tray_ask_item = [](const shell::App&) { return base::ok(); };
    s.restart_reminder_schedule = [](const shell::App&) {};
    s.refresh_reminders_after_tutorial = [](const shell::App&) {};
    return s;
}

template <class F>
void fill(F& slot, const F& fallback) {
    if (!slot) slot = fallback;
}

}  // namespace

std::shared_ptr<AskState> ask_state(const shell::App& app) {
    return app.state_or_emplace<AskState>();
}

void set_ask_services(const shell::App& app, AskServices services) {
    auto state = ask_state(app);
    auto held = state->services.lock_ignoring_poison();
    *held = std::move(services);
}

AskServices ask_services(const shell::App& app) {
    AskServices out;
    {
        // The lock lasts only for the copy, so a callback run by the caller may itself read or
        // install services without deadlocking.
        auto state = ask_state(app);
        auto held = state->services.lock_ignoring_poison();
        out = *held;
    }
    static const AskServices fallback = built_in_services();
    fill(out.hide_main_window, fallback.hide_main_window);
    fill(out.present_main_window, fallback.present_main_window);
    fill(out.sync_tray_ask_item, fallback.sync_tray_ask_item);
    fill(out.restart_reminder_schedule, fallback.restart_reminder_schedule);
    fill(out.refresh_reminders_after_tutorial, fallback.refresh_reminders_after_tutorial);
    return out;
}

}  // namespace assistant
