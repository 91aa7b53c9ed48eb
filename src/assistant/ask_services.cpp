#include "assistant/ask_services.hpp"

#include <utility>

#include "shell/app.hpp"

namespace assistant {
namespace {

// A window's visibility as the desktop reports it; a missing window is not visible.
base::Result<bool> window_visible(const shell::App& app, std::string_view label) {
    auto window = app.get_window(label);
    if (!window) return false;
    return window->is_visible();
}

AskServices built_in_services() {
    AskServices s;
    s.desktop_window_visibility = [](const shell::App& app) -> base::Result<DesktopWindowVisibility> {
        auto pet = window_visible(app, "pet");
        if (!pet) return base::fail(pet.error());
        auto ask = window_visible(app, "ask");
        if (!ask) return base::fail(ask.error());
        return DesktopWindowVisibility{*pet, *ask};
    };
    s.pet_window_layout = [](const shell::App&) -> base::Result<PetStageLayout> {
        return base::fail("pet window layout unavailable");
    };
    s.select_display_from_pet_geometry = [](const shell::App&,
                                            const shell::Window&) -> base::Result<std::optional<shell::Monitor>> {
        return std::optional<shell::Monitor>{};
    };
    s.clamp_window_to_monitor = [](const shell::App&, shell::PhysicalPosition,
                                   double) -> base::Result<std::optional<shell::PhysicalPosition>> {
        return std::optional<shell::PhysicalPosition>{};
    };
    s.place_pet_window_on_monitors = [](const shell::App&, shell::PhysicalPosition point,
                                        double) -> base::Result<shell::PhysicalPosition> { return point; };
    s.persist_pet_window_position = [](const shell::App&, shell::PhysicalPosition) { return base::ok(); };
    s.is_pet_display_recovery_active = [](const shell::App&) { return false; };
    s.current_active_pet_id = [](const shell::App&) -> base::Result<std::string> {
        return base::fail("active pet unavailable");
    };
    s.sync_pet_window_visibility = [](const shell::App&) { return base::ok(); };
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
    if (auto existing = app.try_state<AskState>()) return existing;
    // Of two callers racing here the first value managed stays; both read it back.
    app.manage(std::make_shared<AskState>());
    return app.try_state<AskState>();
}

void set_ask_services(const shell::App& app, AskServices services) {
    auto state = ask_state(app);
    auto held = state->services.lock_ignoring_poison();
    *held = std::move(services);
}

AskServices ask_services(const shell::App& app) {
    AskServices out;
    {
        auto state = ask_state(app);
        auto held = state->services.lock_ignoring_poison();
        out = *held;
    }
    static const AskServices fallback = built_in_services();
    fill(out.desktop_window_visibility, fallback.desktop_window_visibility);
    fill(out.pet_window_layout, fallback.pet_window_layout);
    fill(out.select_display_from_pet_geometry, fallback.select_display_from_pet_geometry);
    fill(out.clamp_window_to_monitor, fallback.clamp_window_to_monitor);
    fill(out.place_pet_window_on_monitors, fallback.place_pet_window_on_monitors);
    fill(out.persist_pet_window_position, fallback.persist_pet_window_position);
    fill(out.is_pet_display_recovery_active, fallback.is_pet_display_recovery_active);
    fill(out.current_active_pet_id, fallback.current_active_pet_id);
    fill(out.sync_pet_window_visibility, fallback.sync_pet_window_visibility);
    fill(out.hide_main_window, fallback.hide_main_window);
    fill(out.present_main_window, fallback.present_main_window);
    fill(out.sync_tray_ask_item, fallback.sync_tray_ask_item);
    fill(out.restart_reminder_schedule, fallback.restart_reminder_schedule);
    fill(out.refresh_reminders_after_tutorial, fallback.refresh_reminders_after_tutorial);
    return out;
}

}  // namespace assistant
