#pragma once
// A thread that runs a GLib main loop of its own for one listener's signals.
#include <functional>
#include <string>

#include "base/result.hpp"

namespace platform {

// Starts the thread `name`; on it, `subscribe` runs with a fresh main context as the
// thread's default (signals are delivered to the context that was the default when
// subscribing). When it answers true the loop runs for the life of the process; when
// it answers false the thread ends. Fails only when the thread cannot start.
base::Status start_glib_listener_thread(const std::string& name, std::function<bool()> subscribe);

}  // namespace platform
