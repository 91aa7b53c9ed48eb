#pragma once
// The real desktop's dialogs for pages (see shell/dialogs.hpp): GTK file choosers and message boxes.
#include "shell/app.hpp"

namespace shell::gtk {

// "open", "save" and "message" on GTK. The dialogs are modal, so the commands must be
// called on the GTK main thread.
Plugin dialog_plugin();

}  // namespace shell::gtk
