#pragma once
// The order in which the windows' pages load at start-up. Every page shares one web
// process, which runs their scripts one after another: pages started together would
// queue their parsing and start-up work in front of the first window's. So the first
// window's page (the main window, created first) loads at once, and the pages of the
// windows created after it wait until it has painted its rendered view, or until it
// has loaded without a window to draw in, or for a short while at most. A waiting
// page loads at once when its window is shown or reloaded. (A page made to load when
// needed is not here at all: its window makes its view once it is wanted.)
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "base/result.hpp"

namespace shell::gtk {

struct Desktop;

// Watches the page's timeline for its "view-painted" mark (shell::paint_probe_script) and
// says so through "script-message-received::painted" on `content`.
base::Status install_paint_probe(WebKitUserContentManager* content);

// Loads `uri` into `view` now when `view` is the first view or the first page has
// already come up; otherwise once it has.
void load_in_start_up_order(const std::shared_ptr<Desktop>& desktop, WebKitWebView* view, const std::string& uri);

// Whether a page made now waits for the first one to come up.
bool pages_wait_for_first(const std::shared_ptr<Desktop>& desktop);

// `view`, made without accelerated compositing, takes `policy` when its page loads. An
// accelerated page sets up its OpenGL context as soon as it is made, and the shared web
// process does nothing else meanwhile: made while the first page is loading, it would hold
// that page up. A page that waits for the first one anyway can set it up when it loads.
void accelerate_when_loading(WebKitWebView* view, WebKitHardwareAccelerationPolicy policy);

// Gives `view` `policy`: at once when its page has been asked to load, else when it loads
// (for the reason above). A loaded page keeps its state through the change.
void set_acceleration(WebKitWebView* view, WebKitHardwareAccelerationPolicy policy);

// Loads `uri` into `view` now, with the compositing it was made to take when loading.
void load_page(WebKitWebView* view, const std::string& uri);

// A waiting view's page loads now (its window is wanted). False when `view` was not waiting.
bool load_now_if_waiting(const std::shared_ptr<Desktop>& desktop, WebKitWebView* view);

// The page of `view` has painted its rendered view.
void page_painted(const std::shared_ptr<Desktop>& desktop, WebKitWebView* view);

}  // namespace shell::gtk
