#pragma once
// The real desktop's dialogs for pages (see shell/dialogs.hpp): GTK file choosers and message boxes.
#include <memory>

#include "shell/app.hpp"
#include "shell/dialogs.hpp"

namespace shell::gtk {

// "open", "save" and "message" on GTK. The dialogs are modal, so the commands must be
// called on the GTK main thread.
Plugin dialog_plugin();
// The same dialogs for native code (see shell::DesktopDialogs).
std::shared_ptr<DialogPresenter> dialog_presenter();

}  // namespace shell::gtk
