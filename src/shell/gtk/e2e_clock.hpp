#pragma once
// Test builds only (the CMake option PEMBLY_E2E_HOOKS, never in a release build): the
// end-to-end harness may move a page's clock forward, so that a test can see what half
// an hour of retries and back-offs does to the real program in a few seconds.
//
// PEMBLY_E2E_PAGE_CLOCK names the windows (labels, comma-separated) whose pages get such
// a clock. Their `setTimeout`, `setInterval`, their clear functions and `Date.now` then
// read a clock that runs with real time plus what the test skipped, and the page has
// `window.__e2eClock`:
//   advance(ms)  moves the clock `ms` forward, running each timer that falls due on the
//                way in its order, one task after another (a promise, awaited);
//   wait(ms)     waits `ms` of real time (a promise);
//   skipped()    the milliseconds skipped so far.
// A default build has none of this.
#ifdef PEMBLY_E2E_HOOKS
#include <webkit2/webkit2.h>

#include <string>

namespace shell::gtk {

// Adds the movable clock to the pages of `window_label` when PEMBLY_E2E_PAGE_CLOCK names it.
void install_test_clock(WebKitUserContentManager* content, const std::string& window_label);

}  // namespace shell::gtk
#endif
