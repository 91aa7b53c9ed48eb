/*
 * Turns a close request on the main window into hiding it, and brings the window back on demand.
 * The handler must be installed before the first close request for that to hold.
 */
#include "core/main_window.hpp"

#include "base/log.hpp"
#include "shell/app.hpp"

namespace core {

base::Status restore_main_window(shell::App& app) {
    auto window = app.get_window("main");
    if (!window) return base::fail("main window not found");
    // The handler outlives this call, so it captures its own copy of the window handle.
    shell::Window main = *window;
    // Closing the main window never ends the program: the tray and the pet live on.
    app.on_window_event("main", [main](const shell::WindowEvent& event) {
        if (event.kind != shell::WindowEventKind::CloseRequested) return;
        if (event.prevent_close != nullptr) *event.prevent_close = true;
        if (auto hidden = main.hide(); !hidden) {
            base::log_line("main-window", "failed to hide main window: " + hidden.error());
        }
    });
    return base::ok();
}

base::Status show_main_window(shell::App& app) {
    auto window = app.get_window("main");
    if (!window) return base::fail("main window not found");
    // Stops at the first step that fails and returns its error, so focus is requested only for a
    // shown, unminimized window.
    if (auto shown = window->show(); !shown) return shown;
    if (auto restored = window->unminimize(); !restored) return restored;
    return window->set_focus();
}

}  // namespace core
