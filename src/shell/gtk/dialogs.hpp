#pragma once
// Dialogs for pages: file and folder choosers ("plugin:dialog|open", "plugin:dialog|save")
// and a message with an OK and an optional cancel button ("plugin:dialog|message").
#include "shell/app.hpp"

namespace shell::gtk {

// Both commands take an optional `options` object:
//   {"title": text, "defaultPath": text, "filters": [{"name": text, "extensions": [text]}],
//    "multiple": bool, "directory": bool}   (the last two for open only)
// and answer the chosen path, a list of paths for "multiple", or null when cancelled.
// The commands run the chooser modally, so they must be called on the GTK main thread.
Plugin dialog_plugin();

}  // namespace shell::gtk
