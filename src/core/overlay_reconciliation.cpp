/*
 * Keeps the pet window's look in step with the overlay flags, which live in AppState together with
 * the two hooks and the writer lock. A change records its flag, refreshes the reminder window when
 * it concerns Ask, and then runs one step on the main thread that calls the presentation hook
 * under the writer lock. If that step fails, the caller gets the failure and a chain of timed
 * retries takes over. Each lookup of AppState may come back empty, so these functions also work
 * before the state exists.
 */
#include "core/overlay_reconciliation.hpp"

#include <memory>
#include <mutex>
#include <string>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace core {
namespace {

PetPresentationHook current_pet_presentation_hook(const shell::App& app) {
    auto state = app.try_state<AppState>();
    if (!state) return nullptr;
    // Answers a copy of the hook, and the lock is released on return. The hook therefore runs
    // outside the hooks lock and may install hooks itself.
    return state->overlay_hooks.lock_ignoring_poison()->pet_presentation;
}

ReminderRefreshHook current_reminder_refresh_hook(const shell::App& app) {
    auto state = app.try_state<AppState>();
    if (!state) return nullptr;
    return state->overlay_hooks.lock_ignoring_poison()->reminder_refresh;
}

void retry_from(shell::App app, std::size_t attempt) {
    // Copies of the handle keep the application alive until the last retry ran.
    app.runtime().after(kOverlayRetryDelays[attempt], [app, attempt]() mutable {
        if (desktop_overlay_reconciliation_step(app)) return;
        // With three delays, attempts 0, 1 and 2 run about 100, 350 and 1350 ms after the first
        // failure. The size check also keeps the index into the delays in range.
        if (attempt + 1 < kOverlayRetryDelays.size()) return retry_from(app, attempt + 1);
        base::log_line("desktop-overlays", "visibility reconciliation retries exhausted");
    });
}

}  // namespace

void set_pet_presentation_hook(const shell::App& app, PetPresentationHook hook) {
    if (auto state = app.try_state<AppState>()) state->overlay_hooks.lock_ignoring_poison()->pet_presentation = std::move(hook);
}

void set_reminder_refresh_hook(const shell::App& app, ReminderRefreshHook hook) {
    if (auto state = app.try_state<AppState>()) state->overlay_hooks.lock_ignoring_poison()->reminder_refresh = std::move(hook);
}

void set_desktop_overlay_flag(AppState& state, DesktopOverlayKind kind, bool value) {
    // The flags are plain booleans; a failure elsewhere leaves them meaningful.
    auto flags = state.desktop_overlay_flags.lock_ignoring_poison();
    switch (kind) {
        case DesktopOverlayKind::ask: flags->ask = value; break;
        case DesktopOverlayKind::reminder_delivery: flags->reminder_delivery = value; break;
        case DesktopOverlayKind::reminder_pet: flags->reminder_pet = value; break;
        case DesktopOverlayKind::clear_reminders:
            flags->reminder_delivery = false;
            flags->reminder_pet = false;
            break;
    }
}

base::Status reconcile_desktop_overlays(shell::App& app, DesktopOverlayKind kind, bool value) {
    auto state = app.try_state<AppState>();
    if (!state) return base::fail("the application state is not ready");
    // The flag is stored, and its lock released, before any hook runs, so a refresh that
    // reconciles again already sees the new value.
    set_desktop_overlay_flag(*state, kind, value);
    if (kind == DesktopOverlayKind::ask) {
        if (auto refresh = current_reminder_refresh_hook(app)) refresh(app);
    }
    auto stepped = desktop_overlay_reconciliation_step(app);
    // The flag stays recorded although the step failed, so the retries need only the app handle.
    if (!stepped) retry_desktop_overlay_reconciliation(app);
    return stepped;
}

base::Status desktop_overlay_reconciliation_step(shell::App& app) {
    return app.call_on_main<void>(restore_pet_through_overlay_writer);
}

base::Status restore_pet_through_overlay_writer(shell::App& app) {
    auto state = app.try_state<AppState>();
    if (!state) return base::fail("the application state is not ready");
    // The guard lives until the function returns, which keeps the presentation hook under the
    // writer lock.
    auto writer = state->desktop_overlay_writer.try_lock();
    if (!writer) {
        // try_lock answers nothing for a busy lock and for a poisoned one alike; a
        // lock both busy and poisoned reads as poisoned, and both are retried.
        return base::fail(state->desktop_overlay_writer.is_poisoned() ? kOverlayWriterPoisoned
                                                                      : kOverlayWriterBusy);
    }
    // An empty hook tests false, so without an installed one the step succeeds and no retry
    // starts.
    if (auto present = current_pet_presentation_hook(app)) return present(app);
    return base::ok();
}

void retry_desktop_overlay_reconciliation(shell::App app) { retry_from(std::move(app), 0); }

}  // namespace core
