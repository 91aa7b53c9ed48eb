/*
 * Brings the pet and Ask windows' on-screen state back in line with the shared state, and answers
 * whether they can be seen. A sync lets the pet page load if it is wanted, hops to the main thread
 * when needed, claims and applies a geometry pass, and then copies the settings under a short
 * lock. Reasserting is narrower: it puts a series of gates in turn and shows the pet window when
 * none of them objects. Reasserting and the visibility query share one test of readiness, a
 * presented frame recorded in the renderer state.
 */
#include "pet_window/visibility.hpp"

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "pet_window/geometry.hpp"
#include "pet_window/page_demand.hpp"
#include "pet_window/peers.hpp"
#include "pet_window/presentation.hpp"
#include "pet_window/private/geometry.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "shell/app.hpp"

namespace pet_window {
namespace {

std::string poisoned() { return std::string(base::kPoisonedLock); }

// No pet window state means nothing was presented, an ordinary false. A poisoned readiness lock is
// an error, so callers can tell the two apart.
base::Result<bool> presented_frame(const shell::App& app) {
    auto pet = pet_window_state(app);
    if (!pet) return false;
    auto readiness = pet->renderer.lock();
    if (!readiness) return base::fail(poisoned());
    return (*readiness)->presented.has_value();
}

}  // namespace

void sync_pet_window_visibility_on_main(const shell::App& app, std::function<void(const std::string&)> on_failure) {
    // The callback is moved into the lambda, so a queued task owns it after this call has
    // returned.
    auto sync = [on_failure = std::move(on_failure)](const shell::App& main) {
        if (auto synced = sync_pet_window_visibility(main); !synced && on_failure) on_failure(synced.error());
    };
    if (app.on_main_thread()) return sync(app);
    // The queued task holds a weak handle and does not keep the app alive. If the app is gone by
    // then, the task does nothing and `on_failure` is not called.
    shell::WeakApp weak(app);
    (void)app.run_on_main_thread([weak, sync] {
        if (auto live = weak.lock()) sync(live);
    });
}

base::Result<core::Settings> sync_pet_window_visibility(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    // The account's pets change through here.
    load_pet_page_when_wanted(app);
    // The queued sync enters this function again on the main thread and skips this branch, so the
    // two functions calling each other ends after one hop.
    if (!app.on_main_thread()) {
        sync_pet_window_visibility_on_main(app, [](const std::string& error) {
            base::log_line("pet-window", "failed to sync pet window visibility: " + error);
        });
        return core::clone_settings(*state);
    }
    auto claimed = begin_pet_geometry_update(app, true);
    if (!claimed) return base::fail(claimed.error());
    // An empty claim is not a failure: the geometry is left alone in this call, while the settings
    // and the Ask state are still handled.
    if (*claimed) {
        if (auto applied = apply_pet_geometry(app, **claimed, true); !applied) return base::fail(applied.error());
    }
    // Copied in a scope of its own, so the settings lock is released before the window and peer
    // calls below.
    core::Settings settings;
    {
        auto locked = state->settings.lock();
        if (!locked) return base::fail(poisoned());
        settings = **locked;
    }
    bool ask_visible = false;
    // A failed query counts as not visible. With the flag up that skips the publish; with the flag
    // down the state is published either way.
    if (auto ask = app.get_window("ask")) ask_visible = ask->is_visible().value_or(false);
    const bool ask_flag = state->desktop_overlay_flags.lock_ignoring_poison()->ask;
    // While the Ask window is being presented (flag up, window not yet shown) its state is in flux.
    if (ask_visible || !ask_flag) pet_window_peers(app).publish_ask_native_state(app);
    return settings;
}

base::Result<DesktopWindowVisibility> desktop_window_visibility(const shell::App& app) {
    DesktopWindowVisibility out;
    bool pet_visible = false;
    // A window that does not exist counts as not visible; a failed query on one that does is an
    // error.
    if (auto pet = app.get_window("pet")) {
        auto visible = pet->is_visible();
        if (!visible) return base::fail(visible.error());
        pet_visible = *visible;
    }
    auto presented = presented_frame(app);
    if (!presented) return base::fail(presented.error());
    if (auto ask = app.get_window("ask")) {
        auto visible = ask->is_visible();
        if (!visible) return base::fail(visible.error());
        out.ask_visible = *visible;
    }
    out.pet_ready = pet_visible && *presented;
    return out;
}

base::Status reassert_pet_window(const shell::App& app) {
    if (auto here = check_on_presentation_thread(app); !here) return here;
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    // Held until return, so the gates are read and the window is shown under one hold. The
    // settings lock is taken inside it; code that needs both must keep this order or risk a
    // deadlock.
    auto writer = state->desktop_overlay_writer.lock();
    if (!writer) return base::fail(poisoned());
    core::Settings settings;
    {
        auto locked = state->settings.lock();
        if (!locked) return base::fail(poisoned());
        settings = **locked;
    }
    auto available = pet_available(*state, settings);
    if (!available) return base::fail(available.error());
    const auto peers = pet_window_peers(app);
    auto overlay = peers.wellness_inputs(app);
    if (!overlay) return base::fail(overlay.error());
    // A gate that keeps the pet away answers ok, since staying hidden is a valid outcome. Errors
    // are kept for gates that could not be read.
    if (pet_wellness_gate(*overlay, false) != PetWellnessGate::Allow) return base::ok();
    auto timed_away = peers.timed_away_held(app);
    if (!timed_away) return base::fail(timed_away.error());
    if (*timed_away) return base::ok();
    auto moving_in = is_move_in_suppressed(app);
    if (!moving_in) return base::fail(moving_in.error());
    if (*moving_in || desktop_overlay_holds_pet(*state)) return base::ok();
    auto presented = presented_frame(app);
    if (!presented) return base::fail(presented.error());
    // Availability and the frame are read before `pet_enabled` is looked at, so a failure to read
    // them is reported even for a disabled pet.
    if (!settings.pet_enabled || !*available || !*presented) return base::ok();
    auto pet = app.get_window("pet");
    if (!pet) return base::fail(kPetWindowNotFound);
    return show_pet_window_without_activation(app, *pet);
}

}  // namespace pet_window
