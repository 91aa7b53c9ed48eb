/*
 * Fills a table of callbacks from the main window, the tray and the reminders and hands it to the
 * assistant. Data flows one way, at startup. No callback keeps an app of its own: each works on
 * the one given at the call.
 */
#include "app/ask_wiring.hpp"

#include "app/tray.hpp"
#include "assistant/ask_services.hpp"
#include "main_window/main_window.hpp"
#include "reminders/delivery_window.hpp"
#include "reminders/timer.hpp"
#include "shell/app.hpp"

namespace app {

void install_ask_services(shell::App& app) {
    assistant::AskServices s;
    s.hide_main_window = [](const shell::App& a) { return main_window::hide_main_window(a); };
    s.present_main_window = [](const shell::App& a) {
        return main_window::emit_main_window_presented(a, std::nullopt, std::nullopt);
    };
    s.sync_tray_ask_item = [](const shell::App& a) { return sync_tray_ask_item(a); };
    s.restart_reminder_schedule = [](const shell::App& a) { reminders::restart_reminder_schedule(a); };
    s.refresh_reminders_after_tutorial = [](const shell::App& a) {
        reminders::schedule_reminder_window_refresh(a);
        reminders::emit_reminder_timing(a);
    };
    assistant::set_ask_services(app, std::move(s));
}

}  // namespace app
