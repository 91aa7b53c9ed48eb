/*
 * Builds the tray icon with its two-entry menu and keeps the menu in line with the language and
 * the main window's visibility. build_tray creates the icon and its handlers; refresh_tray later
 * replaces the menu alone. A menu choice runs as a runtime task, which goes back to the main
 * thread to show the window.
 */
#include "core/tray.hpp"

#include "base/log.hpp"
#include "context/context.hpp"
#include "core/locale_config.hpp"
#include "core/main_window.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace core {
namespace {

void handle_tray_menu_choice(shell::App app, const std::string& id) {
    if (id == "quit") {
        app.request_exit(0);
    } else if (id == "open_app") {
        // This runs on a runtime task, so the window work is queued for the main thread with its
        // own copy of the app handle.
        app.run_on_main_thread([app]() mutable {
            if (auto shown = show_main_window(app); !shown) {
                base::log_line("tray", "failed to show main window: " + shown.error());
            }
        });
    }
}


std::vector<shell::TrayMenuItem> tray_menu(const shell::App& app) {
    const auto& texts = native_messages_for_locale(current_locale(app));
    auto main = app.get_window("main");
    // A missing window, or one whose visibility cannot be read, counts as hidden.
    const bool main_visible = main && main->is_visible().value_or(false);
    return {
        shell::TrayMenuItem{"open_app", main_visible ? texts.close_app : texts.open_app, true, std::nullopt, {}},
        shell::TrayMenuItem{"quit", texts.quit, true, std::nullopt, {}},
    };
}

}  // namespace

void refresh_tray(const shell::App& app) {
    // Off the main thread the refresh queues itself and returns, so the menu may still be the old
    // one when the caller goes on.
    if (!app.on_main_thread()) {
        shell::App handle = app;
        handle.run_on_main_thread([handle] { refresh_tray(handle); });
        return;
    }
    auto tray = app.tray();
    if (!tray) return;
    if (auto updated = tray->set_menu(tray_menu(app)); !updated) {
        base::log_line("tray", "failed to refresh tray menu: " + updated.error());
    }
}

base::Status build_tray(shell::App& app) {
    shell::TrayDescription description;
    description.id = "velmo-pane";
    description.tooltip = context::kProductName;
    description.menu = tray_menu(app);
    // The handlers outlive this call, so they capture a copy of the handle and not the reference
    // passed in.
    shell::App handle = app;
    shell::TrayHandlers handlers;
    // Each choice runs as its own task so the menu never waits on the work it starts.
    handlers.on_menu = [handle](const std::string& id) {
        handle.runtime().spawn([handle, id] { handle_tray_menu_choice(handle, id); });
    };
    handlers.on_icon = [handle](shell::TrayIconEventKind kind) mutable {
        if (kind != shell::TrayIconEventKind::LeftClick) return;
        if (auto shown = show_main_window(handle); !shown) {
            base::log_line("tray", "failed to show main window: " + shown.error());
        }
    };
    auto tray = app.create_tray(description, std::move(handlers));
    if (!tray) return base::fail(tray.error());
    return base::ok();
}

}  // namespace core
