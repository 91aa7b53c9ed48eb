#pragma once
#include "base/result.hpp"

namespace shell {
class App;
}

namespace reminders {

// Creates the hidden "reminder" window and places it above the tray corner of the
// primary monitor's work area.
base::Status create_reminder_window(shell::App& app);

}  // namespace reminders
