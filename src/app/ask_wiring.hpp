#pragma once
// Joins the Ask window and the assistant tutorial to the pet window, the main window,
// the tray and the reminders they act on.
namespace shell {
class App;
}

namespace app {

void install_ask_services(shell::App& app);

}  // namespace app
