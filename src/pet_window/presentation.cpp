/*
 * Decides whether the pet window is hidden, shown click-through or shown interactive, and applies
 * that to the window. The holders (settings, overlay, timed-away skill, move-in, desktop overlays)
 * are gathered first, then the renderer's frames, and only then is the window touched. Applying
 * must happen on the main thread. request_pet_visibility_restore also holds the desktop overlay
 * writer lock around it, while ensure_pet_window_unsuppressed reads the same holders and changes
 * nothing.
 */
#include "pet_window/presentation.hpp"

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "core/window_placement.hpp"
#include "pet_window/composition.hpp"
#include "pet_window/layout.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "shell/app.hpp"

namespace pet_window {
namespace {

std::string poisoned() { return std::string(base::kPoisonedLock); }

// Everything the rule reads, gathered one lock at a time.
struct Holders {
    core::Settings settings;
    bool available = false;
    PetWellnessGate gate = PetWellnessGate::Allow;
    bool wellness_return = false;
    bool timed_away = false;
    bool moving_in = false;
    bool overlay_held = false;
};

// The first reading that fails ends the gathering with its error, so no decision is taken on
// partial facts. Settings are copied out under their lock, and the caller later acts on that same
// copy.
base::Result<Holders> gather(const shell::App& app, core::AppState& state, bool returning) {
    Holders h;
    {
        auto settings = state.settings.lock();
        if (!settings) return base::fail(poisoned());
        h.settings = **settings;
    }
    auto available = pet_available(state, h.settings);
    if (!available) return base::fail(available.error());
    h.available = *available;
    const auto peers = pet_window_peers(app);
    auto overlay = peers.wellness_inputs(app);
    if (!overlay) return base::fail(overlay.error());
    h.gate = pet_wellness_gate(*overlay, returning);
    // True when a wellness overlay was presented, is no longer showing, and the pet is coming
    // back. The gate is Allow for exactly these inputs, and the pet must then go below the overlay
    // and not simply be shown.
    h.wellness_return = returning && !overlay->is_showing && overlay->mode_is_wellness && overlay->wellness_presented;
    auto timed_away = peers.timed_away_held(app);
    if (!timed_away) return base::fail(timed_away.error());
    h.timed_away = *timed_away;
    auto moving = is_move_in_suppressed(app);
    if (!moving) return base::fail(moving.error());
    h.moving_in = *moving;
    h.overlay_held = desktop_overlay_holds_pet(state);
    return h;
}

struct Frames {
    bool decoded = false;
    bool presented = false;
};

// Without the pet window's state, no frame counts as decoded or presented.
base::Result<Frames> frames(const shell::App& app) {
    auto pet = pet_window_state(app);
    if (!pet) return Frames{};
    auto readiness = pet->renderer.lock();
    if (!readiness) return base::fail(poisoned());
    return Frames{(*readiness)->decoded.has_value(), (*readiness)->presented.has_value()};
}

}  // namespace

const char* wellness_gate_name(PetWellnessGate gate) {
    switch (gate) {
        case PetWellnessGate::Allow: return "allow";
        case PetWellnessGate::Hide: return "hide";
        case PetWellnessGate::Preserve: return "preserve";
    }
    return "allow";
}

// Preserve means "leave the window as it is", shown or hidden. The order of the tests matters. In
// wellness mode, with the overlay presented but no longer showing, a return gives Allow even if
// the screensaver retired the pet, while the same inputs without a return give Preserve. Outside
// wellness mode, a presented screensaver or a retired pet hides before is_showing is looked at.
PetWellnessGate pet_wellness_gate(const WellnessGateInputs& o, bool returning) {
    if (o.mode_is_wellness) {
        if (o.is_showing) return o.screensaver_pet_retired ? PetWellnessGate::Hide : PetWellnessGate::Preserve;
        if (o.wellness_presented) return returning ? PetWellnessGate::Allow : PetWellnessGate::Preserve;
        return o.screensaver_pet_retired ? PetWellnessGate::Hide : PetWellnessGate::Allow;
    }
    if (o.screensaver_presented || o.screensaver_pet_retired) return PetWellnessGate::Hide;
    // A screensaver that has started but is not yet presented leaves the pet alone until it is.
    if (o.is_showing) return o.screensaver_presentation_started ? PetWellnessGate::Preserve : PetWellnessGate::Allow;
    return PetWellnessGate::Allow;
}

// The account's active pet wins over the local one. The settings are used when there is no account
// or it names no active pet. The account lock is released before the settings lock is taken.
base::Result<std::string> active_pet_id(core::AppState& state) {
    {
        auto account = state.account_pet_cache.lock();
        if (!account) return base::fail(poisoned());
        if (**account && (**account)->cache.active_pet_id) return *(**account)->cache.active_pet_id;
    }
    auto settings = state.settings.lock();
    if (!settings) return base::fail(poisoned());
    return (*settings)->active_pet_id;
}

// A local pet settles the answer without taking the account lock, so a poisoned account cache is
// an error only on a profile with no local pets.
base::Result<bool> pet_available(core::AppState& state, const core::Settings& settings) {
    if (!settings.pets.empty()) return true;
    auto account = state.account_pet_cache.lock();
    if (!account) return base::fail(poisoned());
    return **account && !(**account)->cache.user_pets.empty();
}

base::Result<bool> is_move_in_suppressed(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    auto active = active_pet_id(*state);
    if (!active) return base::fail(active.error());
    auto pet = pet_window_state(app);
    if (!pet) return false;
    auto target = pet->move_in_target.lock();
    if (!target) return base::fail(poisoned());
    // Only a move-in of the active pet suppresses. A target left for another pet does not hold
    // this one back.
    return **target && (**target)->pet_id == *active;
}

bool desktop_overlay_holds_pet(core::AppState& state) {
    bool held = false;
    {
        // The result is a plain bool with no room for an error, so the flags are read even from a
        // poisoned lock.
        auto flags = state.desktop_overlay_flags.lock_ignoring_poison();
        held = flags->ask || flags->reminder_delivery || flags->reminder_pet;
    }
    return held || state.assistant_tutorial_owns_desktop.load();
}

base::Status set_pet_ignore_cursor_events(const shell::App& app, const shell::Window& pet, bool ignore) {
    if (auto changed = pet.set_ignore_cursor_events(ignore); !changed) return changed;
    schedule_pet_composition_repair(app, "cursor");
    return base::ok();
}

base::Status show_pet_window_without_activation(const shell::App& app, const shell::Window& pet) {
    if (auto shown = core::show_window_without_activation(pet, "pet"); !shown) return shown;
    schedule_pet_composition_repair(app, "show");
    return base::ok();
}

// Fails instead of forwarding the call, so a caller on another thread has to hand the work to the
// main thread itself.
base::Status check_on_presentation_thread(const shell::App& app) {
    if (app.on_main_thread()) return base::ok();
    return base::fail(kPresentationOffMainThread);
}

// Returns the settings the decision was based on, also when the window was left alone.
// `keep_frame` skips placing and saving. `returning` lets the pet show before any frame is decoded
// and opens the gate after wellness.
base::Result<core::Settings> apply_pet_window_presentation(const shell::App& app, bool keep_frame, bool returning) {
    if (auto here = check_on_presentation_thread(app); !here) return base::fail(here.error());
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    auto holders = gather(app, *state, returning);
    if (!holders) return base::fail(holders.error());
    const Holders& h = *holders;
    // Leaves before the renderer or the window is consulted, so nothing about the window changes.
    if (h.gate == PetWellnessGate::Preserve) return h.settings;
    auto drawn = frames(app);
    if (!drawn) return base::fail(drawn.error());

    // Hidden is also the outcome when no branch below applies: nothing holds the pet, but it has
    // no frame, no active skill input and is not returning.
    PetPresentationMode mode = PetPresentationMode::Hidden;
    if (h.gate == PetWellnessGate::Hide || h.moving_in || h.overlay_held || h.timed_away || !h.settings.pet_enabled ||
        !h.available) {
        mode = PetPresentationMode::Hidden;
    } else if (drawn->presented) {
        // A presented frame makes the pet interactive. A skill cursor, or an open skill menu with
        // input ready, does so even without one. A frame that is only decoded, or a return, shows
        // the pet but lets clicks pass through.
        mode = PetPresentationMode::Interactive;
    } else if (const auto& flags = pet_window_flags(app);
               flags.skill_cursor.load() || (flags.input_ready.load() && flags.skill_menu_open.load())) {
        mode = PetPresentationMode::Interactive;
    } else if (returning || drawn->decoded) {
        mode = PetPresentationMode::ClickThrough;
    }

    auto pet = app.get_window("pet");
    if (!pet) return base::fail(kPetWindowNotFound);
    auto visible = pet->is_visible();
    if (!visible) return base::fail(visible.error());

    if (mode == PetPresentationMode::Hidden) {
        if (*visible) {
            if (auto hidden = pet->hide(); !hidden) return base::fail(hidden.error());
        }
        (void)set_pet_ignore_cursor_events(app, *pet, true);
        return h.settings;
    }
    // Set before the window is shown, so a click-through pet does not appear while still catching
    // clicks.
    if (auto input = set_pet_ignore_cursor_events(app, *pet, mode == PetPresentationMode::ClickThrough); !input) {
        return base::fail(input.error());
    }
    const auto peers = pet_window_peers(app);
    // A visible window keeps its place and attributes. Only its order below the overlay is renewed
    // after wellness.
    if (*visible) {
        if (h.wellness_return) {
            if (auto below = peers.restore_below_fullscreen_overlay(app, *pet); !below) return base::fail(below.error());
        }
        return h.settings;
    }
    if (auto done = pet->set_decorations(false); !done) return base::fail(done.error());
    if (auto done = pet->set_always_on_top(true); !done) return base::fail(done.error());
    (void)pet->set_shadow(false);
    (void)pet->set_visible_on_all_workspaces(true);
    if (auto done = pet->set_fullscreen(false); !done) return base::fail(done.error());
    if (auto done = pet->set_transparent_background(); !done) return base::fail(done.error());
    if (!keep_frame) {
        auto placed = pet_frame_after_wellness(app, *pet, h.settings);
        if (!placed) return base::fail(placed.error());
        auto pet_state = pet_window_state(app);
        // A displaced pet stands on a substitute monitor, and saving that spot would overwrite the
        // place the user chose.
        if (*placed && !(pet_state && stands_displaced(*pet_state, **placed))) {
            const auto& saved = h.settings.pet_position;
            // Writes only a changed place: a saved (100, 200) placed again at (100, 200) causes no
            // write.
            if (!saved || saved->x != (*placed)->x || saved->y != (*placed)->y) {
                auto persisted = persist_pet_window_position(app, (*placed)->x, (*placed)->y);
                if (!persisted) return base::fail(persisted.error());
            }
        }
    }
    if (h.wellness_return) {
        if (auto below = peers.restore_below_fullscreen_overlay(app, *pet); !below) return base::fail(below.error());
    } else if (auto shown = show_pet_window_without_activation(app, *pet); !shown) {
        return base::fail(shown.error());
    }
    return h.settings;
}

base::Result<core::Settings> request_pet_visibility_restore(const shell::App& app, bool keep_frame, bool returning) {
    if (auto here = check_on_presentation_thread(app); !here) return base::fail(here.error());
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    // The guard lives until the function returns, so the whole decision and its effect on the
    // window run under the writer lock.
    auto writer = state->desktop_overlay_writer.lock();
    if (!writer) return base::fail(poisoned());
    return apply_pet_window_presentation(app, keep_frame, returning);
}

// Asks with `returning` false, so a wellness overlay that was presented and has closed still
// counts as holding the pet. It does not require the main thread.
base::Status ensure_pet_window_unsuppressed(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    auto holders = gather(app, *state, false);
    if (!holders) return base::fail(holders.error());
    if (holders->overlay_held) return base::fail(kPetSuppressed);
    auto drawn = frames(app);
    if (!drawn) return base::fail(drawn.error());
    bool free = holders->settings.pet_enabled && holders->available;
    auto& flags = pet_window_flags(app);
    // A skill cursor or a presented frame is enough by itself. Otherwise a decoded frame is
    // needed, or an open skill menu with input ready.
    if (!flags.skill_cursor.load() && !drawn->presented) {
        const bool menu_input = flags.input_ready.load() && flags.skill_menu_open.load();
        free = free && (drawn->decoded || menu_input);
    }
    // Preserve counts as suppressed too: only Allow promises that the pet may show.
    if (!free || holders->gate != PetWellnessGate::Allow || holders->moving_in || holders->timed_away) {
        return base::fail(kPetSuppressed);
    }
    return base::ok();
}

}  // namespace pet_window
