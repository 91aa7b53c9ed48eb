#pragma once
// Raw key presses and releases of the whole desktop, whichever window has the focus,
// through XInput 2 on the root window. A key leaves here only as its class (Shift with
// its side, another modifier, any other key); key values are never kept or logged.
#include "base/result.hpp"
#include "platform/system_event_source.hpp"

namespace shell::gtk {

// Starts reporting raw keys to `sink` on the main thread. Fails without an X11 display
// or without XInput 2 on the server.
base::Status start_raw_key_listener(platform::SystemEventSink sink);

}  // namespace shell::gtk
