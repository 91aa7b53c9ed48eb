#pragma once
// "plugin:event|emit" and "plugin:event|emit_to": a page's event sent through a
// command call, taking the same road as the bridge's own emit.
#include "shell/app.hpp"

namespace shell {

Plugin event_plugin();

}  // namespace shell
