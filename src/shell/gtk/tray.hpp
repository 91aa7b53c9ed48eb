#pragma once
// The tray icon on GTK desktops: a StatusNotifierItem where a panel hosts those, an
// old-style status icon where none does.
#include <memory>

#include "base/result.hpp"
#include "shell/tray.hpp"

namespace shell::gtk {

// Exports the item and its menu on the session bus, or shows the status icon when no
// host is there. Main thread only, like every call on the returned tray.
base::Result<std::shared_ptr<NativeTray>> create_gtk_tray(const TrayDescription& description,
                                                          TrayHandlers handlers);

}  // namespace shell::gtk
