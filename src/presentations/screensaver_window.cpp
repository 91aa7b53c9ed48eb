#include "presentations/screensaver_window.hpp"

#include "base/log.hpp"
#include "context/context.hpp"
#include "core/overlay_window.hpp"
#include "presentations/overlay_state.hpp"
#include "presentations/screensaver.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace presentations {
namespace {

// The monitor main stands on, else the primary one.
std::optional<shell::Monitor> start_monitor(shell::App& app) {
    if (auto main = app.get_window("main")) {
        if (auto position = main->outer_position()) {
            for (const auto& monitor : app.backend().monitors()) {
                const auto& b = monitor.bounds;
                if (position->x >= b.position.x && position->y >= b.position.y &&
                    std::int64_t(position->x) < b.position.x + std::int64_t(b.size.width) &&
                    std::int64_t(position->y) < b.position.y + std::int64_t(b.size.height)) {
                    return monitor;
                }
            }
        }
    }
    return app.backend().primary_monitor();
}

// A close request from the window manager never destroys the overlay: it ends the
// presentation on screen, as the page's own hide would, so a break never traps the user.
void keep_overlay_on_close(shell::App& app) {
    shell::WeakApp weak(app);
    app.on_window_event("screensaver", [weak](const shell::WindowEvent& event) {
        if (event.kind != shell::WindowEventKind::CloseRequested) return;
        if (event.prevent_close != nullptr) *event.prevent_close = true;
        auto strong = weak.lock();
        if (!strong) return;
        strong.run_on_main_thread([weak] {
            auto live = weak.lock();
            if (!live) return;
            auto ended = end_fullscreen_overlay(live, false, 0);
            if (!ended) base::log_line("screensaver", "close request could not end the fullscreen: " + ended.error());
        });
    });
}

}  // namespace

base::Status create_screensaver_window(shell::App& app) {
    app.state_or_emplace<FullscreenOverlay>();
    auto description = core::overlay_window_description(app, "screensaver");
    description.title = context::kProductName;
    description.resizable = false;
    description.visible_on_all_workspaces = true;
    // The page loads the first time an overlay is asked for: a break prepares its clips in
    // the hidden window, so the record's announcement wakes the page, which reads it.
    description.page_when_needed = true;
    description.wake_events = {kScreensaverStateEvent};
    if (auto monitor = start_monitor(app)) {
        double factor = monitor->scale_factor;
        if (!(factor >= 1.0)) factor = 1.0;
        const auto& area = monitor->work_area;
        description.size = {area.size.width / factor, area.size.height / factor};
        description.position = area.position;
    }
    auto created = app.create_window(description);
    if (!created) return base::fail(created.error());
    // Once more after the build: the page's own background must not paint over the desktop.
    if (auto clear = created->set_transparent_background(); !clear) return base::fail(clear.error());
    keep_overlay_on_close(app);
    return base::ok();
}

}  // namespace presentations
