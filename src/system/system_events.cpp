/*
 * Turns lock, sleep, display, keyboard and network events into state changes and notices for the
 * pages and other features. An event enters at inject_system_event, which drops it until the
 * matching start call has set its flag and then picks a handler by kind. Lock and power events
 * meet in handle_display_or_power_change, which updates the lifecycle in core::AppState and speaks
 * only when the derived state moved. Key events go through one AskShortcutDetector. Flags,
 * detector and hooks share one SystemEventState per application, whose mutex is released before
 * pages, features or hooks are called.
 */
#include "system/system_events.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "assistant/tutorial_runtime.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "core/app_state.hpp"
#include "heartbeat/recorder.hpp"
#include "pet_window/composition.hpp"
#include "pet_window/shared_state.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"

namespace system_integration {
namespace {

// What the listeners of one application share. The once-flags make a second start a
// no-op; events reach the program only after their flag is set.
struct SystemEventState {
    std::atomic<bool> system_started{false};
    std::atomic<bool> network_started{false};

    // Guards the detector and the hooks; the flags are atomic and are read without it.
    std::mutex mutex;
    AskShortcutDetector detector;
    SystemEventHooks hooks = default_system_event_hooks();
};

std::shared_ptr<SystemEventState> event_state(shell::App& app) {
    return app.state_or_emplace<SystemEventState>();
}

// Answers a copy, so the caller runs a hook with the mutex free. A hook that changed the hooks
// while it was held would lock a non-recursive mutex twice on one thread.
SystemEventHooks hooks_of(shell::App& app) {
    auto state = event_state(app);
    std::lock_guard guard(state->mutex);
    return state->hooks;
}

// The listeners keep their sink, and the application keeps the listeners: the sink
// holds the application weakly, and events after it is gone go nowhere.
platform::SystemEventSink sink_for(shell::App& app) {
    return [weak = shell::WeakApp(app)](const platform::SystemEvent& event) {
        if (shell::App alive = weak.lock()) inject_system_event(alive, event);
    };
}

// `which` picks the system or the network list. Without registered listeners this returns quietly;
// the caller has set its flag by then, so events injected by hand still pass.
void start_listeners(shell::App& app,
                     std::vector<platform::SystemEventListenerStart> platform::SystemEventListeners::*which,
                     std::string_view tag, std::string_view failure) {
    auto listeners = app.try_state<platform::SystemEventListeners>();
    if (!listeners) return;
    for (const auto& start : (*listeners).*which) {
        if (!start) continue;
        if (auto started = start(sink_for(app)); !started) {
            base::log_line(tag, std::string(failure) + started.error());
        }
    }
}

void emit_playback_power_event(shell::App& app, std::string_view signal, bool display_active) {
    base::Json payload = base::Json::object();
    payload["displayActive"] = display_active;
    payload["signal"] = signal;
    if (auto sent = app.emit("pet://playback-power-event", payload); !sent) {
        base::log_line("pet-playback", "failed to emit power event: " + sent.error());
    }
}

void emit_network_changed(shell::App& app) {
    // Pages re-check the network themselves; a notice that does not arrive costs nothing.
    (void)app.emit("desktop-network-changed", nullptr);
}

// The Shift progress is dropped first, so a tap made before the lock cannot pair with one after
// it.
void on_lock(shell::App& app) {
    detect_ask_shortcut(app, {RawKeyKind::Reset});
    assistant::interrupt_assistant_tutorial(app);
    handle_display_or_power_change(app, SystemLifecycleChange::Lock);
}

void on_unlock(shell::App& app) { handle_display_or_power_change(app, SystemLifecycleChange::Unlock); }

// The heartbeat boundary does not depend on the lifecycle: a second suspend reaches the recorder
// again, although handle_display_or_power_change then returns early.
void on_suspend(shell::App& app) {
    heartbeat::record_power_heartbeat_boundary(app, false);
    detect_ask_shortcut(app, {RawKeyKind::Reset});
    assistant::interrupt_assistant_tutorial(app);
    handle_display_or_power_change(app, SystemLifecycleChange::Suspend);
}

void on_resume(shell::App& app) {
    heartbeat::record_power_heartbeat_boundary(app, true);
    handle_display_or_power_change(app, SystemLifecycleChange::Resume);
}

RawKeyEvent raw_key_of(const platform::SystemEvent& event) {
    switch (event.key) {
        case platform::KeyClass::ShiftDown: return {RawKeyKind::ShiftDown, event.side};
        case platform::KeyClass::ShiftUp: return {RawKeyKind::ShiftUp, event.side};
        case platform::KeyClass::Modifier: return {RawKeyKind::ModifierKey};
        case platform::KeyClass::Other: return {RawKeyKind::OtherKey};
    }
    // Reached only by a value outside the enumerators; it counts as another key and so drops Shift
    // progress.
    return {RawKeyKind::OtherKey};
}

}  // namespace

std::string_view wellness_state_word(WellnessSystemState state) {
    switch (state) {
        case WellnessSystemState::Active: return "active";
        case WellnessSystemState::Locked: return "locked";
        case WellnessSystemState::Sleeping: return "sleeping";
    }
    return "active";
}

WellnessSystemState derive_wellness_state(const core::SystemLifecycle& lifecycle) {
    if (lifecycle.sleeping) return WellnessSystemState::Sleeping;
    if (lifecycle.locked) return WellnessSystemState::Locked;
    return WellnessSystemState::Active;
}

// second_ tells the first tap's Pressed phase from the second's. Left down at 0, left up at 90,
// right down at 250 and right up at 400 gives true, as 400 is still inside the window of 400; a
// last release at 401 gives false. Time counts from the first press alone, so the second press
// does not extend it.
bool AskShortcutDetector::feed(RawKeyEvent event, runtime::Instant now) {
    // Callers read the time before they take the mutex, so with several threads `now` may lie
    // before first_press_; such a gap counts as zero, not as negative.
    const auto elapsed = now > first_press_ ? now - first_press_ : runtime::Duration{0};
    const bool in_time = elapsed <= kAskShortcutPairingWindow;
    const bool shift_down = event.kind == RawKeyKind::ShiftDown;
    if (!shift_down && event.kind != RawKeyKind::ShiftUp) {
        phase_ = Phase::Idle;
        return false;
    }
    // A first tap that has gone stale is treated as idle, so this press opens a new sequence at
    // once instead of being lost.
    if (phase_ == Phase::Idle || (phase_ == Phase::Released && !in_time)) {
        if (!shift_down) {
            phase_ = Phase::Idle;
            return false;
        }
        phase_ = Phase::Pressed;
        second_ = false;
        side_ = event.side;
        first_press_ = now;
        return false;
    }
    if (phase_ == Phase::Pressed) {
        if (shift_down || event.side != side_) {
            phase_ = Phase::Idle;
            return false;
        }
        // The first release is not timed here; if it came late, the next event finds Released past
        // the window and starts over.
        if (!second_) {
            phase_ = Phase::Released;
            return false;
        }
        if (in_time) {
            phase_ = Phase::Idle;
            return true;
        }
        // Too slow: the next press starts over, since the first press is out of reach.
        phase_ = Phase::Released;
        return false;
    }
    // Released within the window.
    if (shift_down) {
        // first_press_ keeps its value, while side_ moves to this press so that its own release is
        // the one that must match.
        phase_ = Phase::Pressed;
        second_ = true;
        side_ = event.side;
        return false;
    }
    phase_ = Phase::Idle;
    return false;
}

SystemEventHooks default_system_event_hooks() {
    SystemEventHooks hooks;
    // The reminders hang their schedule on this at start-up (they sit above this folder).
    hooks.restart_reminder_schedule_after_system_event = [](shell::App&, WellnessSystemState) {};
    return hooks;
}

// Replaces the whole set, so a hook left empty in `hooks` is not kept from before;
// handle_display_or_power_change skips an empty one.
void set_system_event_hooks(shell::App& app, SystemEventHooks hooks) {
    auto state = event_state(app);
    std::lock_guard guard(state->mutex);
    state->hooks = std::move(hooks);
}

// `change` runs with the mutex held, so it must not call what takes it too, such as
// detect_ask_shortcut or set_system_event_hooks.
void update_system_event_hooks(shell::App& app, const std::function<void(SystemEventHooks&)>& change) {
    auto state = event_state(app);
    std::lock_guard guard(state->mutex);
    change(state->hooks);
}

base::Status start_system_event_listener(shell::App& app) {
    // The flag goes up before the listeners start, so an event reported while they are still
    // starting is let through. It stays up when one fails, so a later call does not try again.
    if (event_state(app)->system_started.exchange(true)) return base::ok();
    start_listeners(app, &platform::SystemEventListeners::system, "wellness",
                    "failed to start system event listener: ");
    return base::ok();
}

base::Status register_network_change_listener(shell::App& app) {
    if (event_state(app)->network_started.exchange(true)) return base::ok();
    start_listeners(app, &platform::SystemEventListeners::network, "network",
                    "native change listener registration failed: ");
    return base::ok();
}

void inject_system_event(shell::App& app, const platform::SystemEvent& event) {
    auto state = event_state(app);
    // Network events have a flag of their own and pass or are dropped whether or not the system
    // listener was started.
    if (event.kind == platform::SystemEventKind::NetworkChange) {
        if (state->network_started.load()) emit_network_changed(app);
        return;
    }
    if (!state->system_started.load()) return;
    switch (event.kind) {
        case platform::SystemEventKind::Lock: on_lock(app); break;
        case platform::SystemEventKind::Unlock: on_unlock(app); break;
        case platform::SystemEventKind::Suspend: on_suspend(app); break;
        case platform::SystemEventKind::Resume: on_resume(app); break;
        case platform::SystemEventKind::DisplayChange: request_surface_refresh(app, "display_change"); break;
        case platform::SystemEventKind::Key: detect_ask_shortcut(app, raw_key_of(event)); break;
        case platform::SystemEventKind::NetworkChange: break;
    }
}

// Matching is exact and case-sensitive, and an unknown name gives nothing. Events other than keys
// carry a filler key and side, which inject_system_event does not read.
std::optional<platform::SystemEvent> system_event_named(std::string_view name) {
    using platform::KeyClass;
    using platform::KeySide;
    using platform::SystemEventKind;
    struct Named {
        std::string_view name;
        platform::SystemEvent event;
    };
    static constexpr std::array<Named, 12> kNames = {{
        {"lock", {SystemEventKind::Lock, KeyClass::Other, KeySide::Left}},
        {"unlock", {SystemEventKind::Unlock, KeyClass::Other, KeySide::Left}},
        {"sleep", {SystemEventKind::Suspend, KeyClass::Other, KeySide::Left}},
        {"resume", {SystemEventKind::Resume, KeyClass::Other, KeySide::Left}},
        {"display_change", {SystemEventKind::DisplayChange, KeyClass::Other, KeySide::Left}},
        {"network_change", {SystemEventKind::NetworkChange, KeyClass::Other, KeySide::Left}},
        {"shift_down_left", {SystemEventKind::Key, KeyClass::ShiftDown, KeySide::Left}},
        {"shift_down_right", {SystemEventKind::Key, KeyClass::ShiftDown, KeySide::Right}},
        {"shift_up_left", {SystemEventKind::Key, KeyClass::ShiftUp, KeySide::Left}},
        {"shift_up_right", {SystemEventKind::Key, KeyClass::ShiftUp, KeySide::Right}},
        {"modifier_key", {SystemEventKind::Key, KeyClass::Modifier, KeySide::Left}},
        {"other_key", {SystemEventKind::Key, KeyClass::Other, KeySide::Left}},
    }};
    for (const auto& named : kNames) {
        if (named.name == name) return named.event;
    }
    return std::nullopt;
}

// Locked and sleeping are separate flags, so they may overlap. Lock, suspend, resume, unlock gives
// locked, sleeping, locked, active. Lock, suspend, unlock, resume gives locked, sleeping, no
// notice, active, since the unlock is hidden while asleep.
void handle_display_or_power_change(shell::App& app, SystemLifecycleChange change) {
    auto state = app.try_state<core::AppState>();
    if (!state) return;
    WellnessSystemState before = WellnessSystemState::Active;
    WellnessSystemState after = WellnessSystemState::Active;
    {
        // Both derived states are taken under one lock, so a change from another thread cannot
        // fall between them. The block ends before any page event or hook.
        auto lifecycle = state->wellness_lifecycle.lock();
        if (!lifecycle) {
            base::log_line("wellness", "system lifecycle lock poisoned");
            return;
        }
        before = derive_wellness_state(**lifecycle);
        switch (change) {
            case SystemLifecycleChange::Lock: (*lifecycle)->locked = true; break;
            case SystemLifecycleChange::Unlock: (*lifecycle)->locked = false; break;
            case SystemLifecycleChange::Suspend: (*lifecycle)->sleeping = true; break;
            case SystemLifecycleChange::Resume: (*lifecycle)->sleeping = false; break;
        }
        after = derive_wellness_state(**lifecycle);
    }
    // A lock while asleep, or a second suspend, changes nothing anyone can see.
    if (after == before) return;

    auto hooks = hooks_of(app);
    if (after == WellnessSystemState::Active) {
        // Back from a lock or from sleep, the desktop may have dropped the pet window's
        // transparent background: it is repaired as when it is shown.
        if (app.get_window("pet")) pet_window::schedule_pet_composition_repair(app, "show");
    }
    // Sent only past the check above, so repeated suspends give one sleep signal. A resume to a
    // locked desktop still sends wake, while the state word is "locked".
    if (change == SystemLifecycleChange::Suspend) emit_playback_power_event(app, "sleep", false);
    if (change == SystemLifecycleChange::Resume) emit_playback_power_event(app, "wake", true);
    if (auto sent = app.emit("wellness://system-state-changed", base::Json(wellness_state_word(after))); !sent) {
        base::log_line("wellness", "failed to emit system state: " + sent.error());
    }
    if (hooks.restart_reminder_schedule_after_system_event) {
        hooks.restart_reminder_schedule_after_system_event(app, after);
    }
}

void detect_ask_shortcut(shell::App& app, RawKeyEvent event) {
    auto state = event_state(app);
    const auto now = app.runtime().clock().now();
    bool recognised = false;
    {
        std::lock_guard guard(state->mutex);
        recognised = state->detector.feed(event, now);
    }
    // The mutex is free from here on, so the tutorial and the page event may lead back to the
    // detector without a deadlock.
    if (!recognised) return;
    if (assistant::tutorial_consumes_shortcut(app)) return;
    if (auto sent = app.emit_to("main", "ask://shortcut-requested", nullptr); !sent) {
        base::log_line("ask", "failed to emit shortcut request: " + sent.error());
    }
}

// The task holds its own App handle and the moved reason, since the caller's reference may be gone
// before it runs.
void request_surface_refresh(shell::App& app, std::string reason) {
    // The pet window numbers the requests and tells a stale recovery from a current one.
    app.runtime().spawn(
        [app, reason = std::move(reason)]() mutable { pet_window::request_pet_display_recovery(app, reason); });
}

}  // namespace system_integration
