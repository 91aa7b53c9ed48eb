#pragma once
// The machine's system-event listeners of the real desktop, handed to the application
// before it runs. The core starts them from its setup steps; events before then are
// dropped.
namespace shell {
class App;
}

namespace shell::gtk {

// Registers logind (lock, unlock, sleep, resume), display changes, raw keys and the
// network monitor as the application's listeners. Call once the app is built.
void attach_desktop_event_sources(const shell::App& app);

}  // namespace shell::gtk
