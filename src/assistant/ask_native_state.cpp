#include "assistant/ask_native_state.hpp"

#include "core/app_state.hpp"
#include "pet_window/visibility.hpp"
#include "shell/app.hpp"

namespace assistant {

base::Json ask_native_state_json(const pet_window::DesktopWindowVisibility& state) {
    base::Json out = base::Json::object();
    out["petReady"] = state.pet_ready;
    out["askVisible"] = state.ask_visible;
    return out;
}

base::Status publish_ask_native_state(const shell::App& app) {
    auto services = ask_services(app);
    auto state = pet_window::desktop_window_visibility(app);
    if (!state) return base::fail(state.error());
    // The tray reads the availability flag and the Ask window itself.
    auto tray = services.sync_tray_ask_item(app);
    auto sent = app.emit_to("main", "ask://native-state-changed", ask_native_state_json(*state));
    if (!tray) return tray;
    return sent;
}

base::Result<base::Json> get_ask_native_state(const shell::App& app, const std::string& caller) {
    if (caller != "main") return base::fail("Ask native state can only be read by Main");
    auto state = pet_window::desktop_window_visibility(app);
    if (!state) return base::fail(state.error());
    return ask_native_state_json(*state);
}

base::Result<bool> is_ask_window_visible(const shell::App& app, const std::string& caller) {
    if (caller != "main") return base::fail("Ask visibility can only be read by Main");
    auto ask = app.get_window("ask");
    if (!ask) return false;
    return ask->is_visible().value_or(false);
}

base::Result<bool> set_ask_shortcut_available(const shell::App& app, const std::string& caller, bool available) {
    if (caller != "main") return base::fail("Ask availability can only be set by Main");
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail(std::string(base::kPoisonedLock));
    const bool previous = state->ask_available.exchange(available);
    auto published = publish_ask_native_state(app);
    // The reminder delivery gate reads the flag, so the schedule restarts even when
    // the tray or the event failed; otherwise reminders due meanwhile would be lost.
    ask_services(app).restart_reminder_schedule(app);
    if (!published) return base::fail(published.error());
    return available != previous;
}

base::Result<bool> get_ask_shortcut_permission(const std::string& caller, bool) {
    if (caller != "main") return base::fail("Ask shortcut permission can only be requested by Main");
    // The shortcut reads raw key classes only; the desktop asks no permission for it.
    return true;
}

}  // namespace assistant
