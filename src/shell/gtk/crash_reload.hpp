#pragma once
// Bringing pages back after their web process died.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

namespace shell::gtk {

struct Desktop;

// Schedules `reload` for `view`, whose web process has ended; `reload` gives
// the window a new view of the same page. The program's views share the process
// of the first view, but WebKit honours that only when a view starts: a
// reloaded view would get a process of its own. So the first view's window
// gets its new view at once, and the others wait until that view has
// committed its page: their new views, related to it, join its process.
// Nothing runs for a view that is gone by then. A process that keeps dying is
// restarted without the program's web extension, then not at all, and the user
// is told (crash_policy.hpp). Answers whether `reload` will run.
// (Seen with WebKitGTK 2.50.6 on Debian 12. The order can go once the engine lets a
// view made to replace a crashed one join its related view's process as it starts.)
bool reload_after_crash(const std::shared_ptr<Desktop>& desktop, WebKitWebView* view, std::function<void()> reload);

}  // namespace shell::gtk
