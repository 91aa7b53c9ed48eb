#pragma once
// The tray icon on GTK desktops, shown as a StatusNotifierItem.
#include <memory>

#include "base/result.hpp"
#include "shell/tray.hpp"

namespace shell::gtk {

// Writes the icon to a private folder and registers the indicator. Main thread only,
// like every call on the returned tray.
base::Result<std::shared_ptr<NativeTray>> create_gtk_tray(const TrayDescription& description,
                                                          TrayHandlers handlers);

}  // namespace shell::gtk
