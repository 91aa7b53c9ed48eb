#pragma once
// The system's lock, sleep, display, keyboard and network events inside the program:
// the wellness lifecycle (active, locked, sleeping) and the pages' events about it, the
// double-Shift Ask shortcut, the pet window's display recovery requests, and the
// network notice. The machine's listeners and the headless driver feed the same road.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/system_event_source.hpp"
#include "runtime/clock.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace core {
struct SystemLifecycle;
}  // namespace core

namespace system_integration {


enum class WellnessSystemState { Active, Locked, Sleeping };

// "active", "locked" or "sleeping", as pages receive it.
std::string_view wellness_state_word(WellnessSystemState state);
// Sleeping wins over locked: a locked machine that sleeps is sleeping.
WellnessSystemState derive_wellness_state(const core::SystemLifecycle& lifecycle);

enum class SystemLifecycleChange { Lock, Suspend, Unlock, Resume };

// One keyboard report for the Ask shortcut; Reset comes from lock and suspend.
enum class RawKeyKind { ShiftDown, ShiftUp, OtherKey, ModifierKey, Reset };
struct RawKeyEvent {
    RawKeyKind kind = RawKeyKind::OtherKey;
    platform::KeySide side = platform::KeySide::Left;
};

inline constexpr runtime::Duration kAskShortcutPairingWindow{400};

// Two Shift taps whose second release comes within the pairing window of the first
// press (both ends included), each release on the side of its own press; the two taps
// may use different Shift keys. Any other key, a modifier or a reset drops the
// progress, and so does a Shift press while a Shift is held (the keyboard repeating a
// held key), so holding Shift never counts as a tap.
class AskShortcutDetector {
public:
    // True when `event` completes a double tap; the detector is then idle again.
    bool feed(RawKeyEvent event, runtime::Instant now);

private:
    enum class Phase { Idle, Pressed, Released };
    Phase phase_ = Phase::Idle;
    bool second_ = false;
    platform::KeySide side_ = platform::KeySide::Left;
    runtime::Instant first_press_{};
};

// The one call into a feature above this folder: the reminders hang their schedule
// on it at start-up, and its default does nothing. (The pet window and the assistant
// tutorial sit below this folder, so they are called by name.) Tests replace it to
// watch the calls.
struct SystemEventHooks {
    std::function<void(shell::App&, WellnessSystemState)> restart_reminder_schedule_after_system_event;
};

SystemEventHooks default_system_event_hooks();
void set_system_event_hooks(shell::App& app, SystemEventHooks hooks);
// Changes some hooks and keeps the rest: each feature installs its own at start-up.
void update_system_event_hooks(shell::App& app, const std::function<void(SystemEventHooks&)>& change);

// Setup steps. Each starts its listeners (those the desktop registered as
// platform::SystemEventListeners) at most once per application; later calls do
// nothing. Failures are logged, never answered: neither can fail the setup step.
base::Status start_system_event_listener(shell::App& app);
base::Status register_network_change_listener(shell::App& app);

// One event as a listener reports it, from any thread. Events that arrive before their
// listener was started are dropped, exactly as the machine's ones would be.
void inject_system_event(shell::App& app, const platform::SystemEvent& event);

// The driver's names for events: "lock", "unlock", "sleep", "resume", "display_change",
// "network_change", "shift_down_left", "shift_down_right", "shift_up_left",
// "shift_up_right", "modifier_key", "other_key".
std::optional<platform::SystemEvent> system_event_named(std::string_view name);

// Applies one change to the wellness lifecycle and, when the derived state moved, tells
// the pages, the pet window and the reminders.
void handle_display_or_power_change(shell::App& app, SystemLifecycleChange change);

// Feeds the double-Shift detector; a recognised double tap that the assistant tutorial
// does not take becomes "ask://shortcut-requested" to the main window.
void detect_ask_shortcut(shell::App& app, RawKeyEvent event);

// Asks the pet window for a display recovery and returns at once; the recovery runs as
// a task on the runtime.
void request_surface_refresh(shell::App& app, std::string reason);

}  // namespace system_integration
