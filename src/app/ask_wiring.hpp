#pragma once
// Joins the Ask window and the assistant tutorial to the main window, the tray and
// the reminders they act on (these use the assistant in turn, so it cannot call them).
namespace shell {
class App;
}

namespace app {

void install_ask_services(shell::App& app);

}  // namespace app
