/*
 * Carries a change of the overlay from its admission to the window work. open_overlay_change locks
 * the writer and the record, lets the caller's admission judge the record, and returns with the
 * writer still held but the record's lock released. The caller then runs the window steps. Each of
 * those stops at the first failure it reports, so earlier steps stay applied.
 */
#include "presentations/overlay_parts.hpp"

#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "presentations/overlay_state.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace presentations {

base::Result<OverlayParts> overlay_parts(const shell::App& app) {
    OverlayParts parts{app.try_state<core::AppState>(), app.try_state<FullscreenOverlay>()};
    if (!parts.state || !parts.overlay) return base::fail("the application state is not ready");
    return parts;
}

base::Result<OverlayChange> open_overlay_change(const shell::App& app, const OverlayAdmission& admit) {
    auto parts = overlay_parts(app);
    if (!parts) return base::fail(parts.error());
    // Members are destroyed in reverse order, so the writer's lock goes before the shared pointers
    // that keep its owner alive.
    OverlayChange change{*parts, parts->state->desktop_overlay_writer.lock(), 0, std::nullopt};
    if (!change.writer) return base::fail(std::string(base::kPoisonedLock));
    auto record = change.overlay().state.lock();
    if (!record) return base::fail(std::string(base::kPoisonedLock));
    change.refusal = admit(**record);
    // A refused change draws no ticket: with the fence at 7, an admitted change gets 8, while a
    // refused one keeps ticket 0, a value bump_fence never returns.
    if (!change.refusal) change.ticket = bump_fence(**record);
    return change;
}

void refresh_tray(const shell::App& app) { core::notify_change_listeners(app); }

std::uint64_t unix_now_ms(const shell::App& app) { return runtime::unix_time_ms(app.runtime().clock().wall_now()); }

base::Status fit_window_to_rect(const shell::Window& window, const shell::Monitor& monitor, bool full_bounds) {
    const auto& rect = full_bounds ? monitor.bounds : monitor.work_area;
    // A failed move returns here, before the size is touched.
    if (auto moved = window.set_position(rect.position); !moved) return moved;
    return window.set_size(rect.size);
}

base::Status prepare_overlay_window(const shell::Window& window) {
    if (auto undecorated = window.set_decorations(false); !undecorated) return undecorated;
    if (auto above = window.set_always_on_top(true); !above) return above;
    // Desktops without shadows or workspaces may refuse these; the overlay works without them.
    (void)window.set_shadow(false);
    (void)window.set_visible_on_all_workspaces(true);
    // Never fullscreen mode: the frame covers the monitor instead, so the window
    // manager keeps it above and the pet can be placed directly below it.
    if (auto windowed = window.set_fullscreen(false); !windowed) return windowed;
    return window.set_transparent_background();
}

base::Status show_overlay_without_focus(const shell::Window& window) {
    if (auto shown = window.show_without_activation(); !shown) return shown;
    return window.set_always_on_top(true);
}

}  // namespace presentations
