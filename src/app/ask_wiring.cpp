#include "app/ask_wiring.hpp"

#include "app/tray.hpp"
#include "assistant/ask_services.hpp"
#include "core/app_state.hpp"
#include "main_window/main_window.hpp"
#include "main_window/window_placement.hpp"
#include "pet_window/layout.hpp"
#include "pet_window/shared_state.hpp"
#include "pet_window/visibility.hpp"
#include "pets/account_pets.hpp"
#include "reminders/delivery_window.hpp"
#include "reminders/timer.hpp"
#include "shell/app.hpp"

namespace app {

void install_ask_services(shell::App& app) {
    assistant::AskServices s;
    s.desktop_window_visibility = [](const shell::App& a) -> base::Result<assistant::DesktopWindowVisibility> {
        auto seen = pet_window::desktop_window_visibility(a);
        if (!seen) return base::fail(seen.error());
        return assistant::DesktopWindowVisibility{seen->pet_ready, seen->ask_visible};
    };
    s.pet_window_layout = [](const shell::App& a) -> base::Result<assistant::PetStageLayout> {
        auto state = a.try_state<core::AppState>();
        if (!state) return base::fail(std::string(base::kPoisonedLock));
        auto settings = state->settings.lock();
        if (!settings) return base::fail(std::string(base::kPoisonedLock));
        const auto layout = pet_window::layout_for_scale((*settings)->pet_scale);
        return assistant::PetStageLayout{layout.width, layout.height, layout.stage_left, layout.stage_top,
                                         layout.stage_width};
    };
    s.select_display_from_pet_geometry = [](const shell::App& a, const shell::Window& pet) {
        return main_window::select_display_from_pet_geometry(a, pet);
    };
    s.clamp_window_to_monitor = [](const shell::App& a, shell::PhysicalPosition point, double side) {
        return main_window::clamp_window_to_monitor(a, point, side, side);
    };
    s.place_pet_window_on_monitors = [](const shell::App& a, shell::PhysicalPosition point, double scale) {
        return main_window::place_pet_window_on_monitors(a, point, scale);
    };
    // The pet window's own writer of the saved stage point.
    s.persist_pet_window_position = [](const shell::App& a, shell::PhysicalPosition point) -> base::Status {
        auto persisted = pet_window::persist_pet_window_position(a, point.x, point.y);
        if (!persisted) return base::fail(persisted.error());
        return base::ok();
    };
    // The pet window runs display recovery and knows when one is under way.
    s.is_pet_display_recovery_active = [](const shell::App& a) { return pet_window::is_pet_display_recovery_active(a); };
    s.current_active_pet_id = [](const shell::App& a) -> base::Result<std::string> {
        auto state = a.try_state<core::AppState>();
        if (!state) return base::fail(std::string(base::kPoisonedLock));
        return pets::current_active_pet_id(*state);
    };
    s.sync_pet_window_visibility = [](const shell::App& a) -> base::Status {
        auto synced = pet_window::sync_pet_window_visibility(a);
        if (!synced) return base::fail(synced.error());
        return base::ok();
    };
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
