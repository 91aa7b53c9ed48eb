#pragma once
// Changes of the desktop's monitors (added, removed, moved, resized, rescaled) from
// GdkScreen "monitors-changed".
#include "base/result.hpp"
#include "platform/system_event_source.hpp"

namespace shell::gtk {

// Starts reporting display changes to `sink`, on the main thread. Fails without a screen.
base::Status start_display_change_listener(platform::SystemEventSink sink);

}  // namespace shell::gtk
