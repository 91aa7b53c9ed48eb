#pragma once
// What the machine's listeners report: session lock and unlock, suspend and resume,
// display changes, raw keys (classified, never their values) and network changes.
// Listeners only report; what the program makes of an event is the core's business.
#include <functional>
#include <memory>
#include <vector>

#include "base/result.hpp"

namespace platform {

enum class KeyClass { ShiftDown, ShiftUp, Modifier, Other };
enum class KeySide { Left, Right };

enum class SystemEventKind { Lock, Unlock, Suspend, Resume, DisplayChange, Key, NetworkChange };

struct SystemEvent {
    SystemEventKind kind = SystemEventKind::DisplayChange;
    // Key events only. The classification is all that leaves the keyboard listener.
    KeyClass key = KeyClass::Other;
    // ShiftDown and ShiftUp only.
    KeySide side = KeySide::Left;
};

// Where listeners report. Called from whichever thread the listener runs on.
using SystemEventSink = std::function<void(const SystemEvent&)>;

// Starts one listener that feeds `sink` for the rest of the process. Answers an error
// only when the listener could not be started; trouble it meets later it logs itself.
using SystemEventListenerStart = std::function<base::Status(SystemEventSink sink)>;

// The machine's listeners an application runs, kept on it as a managed state by the
// program that has a real desktop. The simulated desktop keeps none, so there events
// arrive only when a test or the driver injects them.
struct SystemEventListeners {
    // Lock, unlock, suspend, resume, display changes and raw keys.
    std::vector<SystemEventListenerStart> system;
    // Network changes.
    std::vector<SystemEventListenerStart> network;
};

// logind on the system bus: the session's lock and unlock, the manager's
// PrepareForSleep. Runs on a thread of its own with its own GLib main context, so it
// works whether or not anything runs the default context. Without a system bus it logs
// one line and reports nothing.
base::Status start_logind_listener(SystemEventSink sink);

// GNetworkMonitor's "network-changed", on a thread of its own like the logind listener.
base::Status start_network_listener(SystemEventSink sink);

}  // namespace platform
