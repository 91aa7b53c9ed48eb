#pragma once
// How a web view's content manager is fitted with the page bridge.
#include <webkit2/webkit2.h>

#include "base/result.hpp"

namespace shell::gtk {

// Registers the bridge's message handler in a script world of our own and adds
// the bridge's two scripts, both for the top frame of our origin only and at
// document start: the relay in that world, `window.__native` in the page's.
// Frames inside the page, whatever their origin, see neither the handler nor
// the relay. Messages arrive as "script-message-with-reply-received::native".
base::Status install_page_bridge(WebKitUserContentManager* content);

}  // namespace shell::gtk
