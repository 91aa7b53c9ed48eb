/*
 * Gives the pages of chosen windows a clock of real time plus a skipped amount, by injecting a
 * script that replaces their timer functions and Date.now. The script keeps each timer's due time
 * in a map and backs it with a real timeout; one that wakes early is armed again. Its advance
 * picks the earliest due timer, adds the missing wait to the skipped amount, fires it and yields a
 * task, so timers set meanwhile can join in. With timeouts at 300 and 500 ms, advance(400) fires
 * the first, then skips on to 400 and leaves the second waiting.
 */
#include "shell/gtk/e2e_clock.hpp"

#ifdef PEMBLY_E2E_HOOKS
#include <sstream>
#include <string_view>

#include "base/log.hpp"
#include "shell/gtk/desktop.hpp"

namespace shell::gtk {
namespace {

// Runs before the page's own scripts, so every timer the page ever sets is on this clock.
// A timer still fires by itself when its time comes in real time; `advance` fires the
// ones it skips over in their order, letting each one's promises settle before the next.
constexpr std::string_view kClockScript = R"JS((() => {
  const real = {
    setTimeout: globalThis.setTimeout.bind(globalThis),
    clearTimeout: globalThis.clearTimeout.bind(globalThis),
    now: Date.now.bind(Date),
  };
  const timers = new Map();
  let skipped = 0;
  let lastId = 0;
  const now = () => real.now() + skipped;
  const arm = (id, timer) => {
    real.clearTimeout(timer.handle);
    // A wait past what a real timer holds would fire at once, and again, and again.
    timer.handle = real.setTimeout(() => fire(id), Math.min(Math.max(0, timer.due - now()), 2 ** 31 - 1));
  };
  const fire = (id) => {
    const timer = timers.get(id);
    if (!timer) return;
    if (timer.due > now()) return arm(id, timer);
    if (timer.every === null) {
      timers.delete(id);
    } else {
      timer.due = now() + timer.every;
      arm(id, timer);
    }
    try {
      if (typeof timer.callback === 'function') timer.callback(...timer.args);
    } catch (error) {
      real.setTimeout(() => { throw error; }, 0);
    }
  };
  const add = (callback, ms, args, repeat) => {
    const delay = Math.max(0, Number(ms) || 0);
    const id = ++lastId;
    // An interval never fires more often than a real one could.
    const timer = { callback, args, due: now() + delay, every: repeat ? Math.max(delay, 4) : null, handle: undefined };
    timers.set(id, timer);
    arm(id, timer);
    return id;
  };
  const cancel = (id) => {
    const timer = timers.get(id);
    if (!timer) return;
    real.clearTimeout(timer.handle);
    timers.delete(id);
  };
  // A task of its own that no throttling of hidden pages delays.
  const nextTask = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
  globalThis.setTimeout = (callback, ms, ...args) => add(callback, ms, args, false);
  globalThis.setInterval = (callback, ms, ...args) => add(callback, ms, args, true);
  globalThis.clearTimeout = cancel;
  globalThis.clearInterval = cancel;
  Date.now = now;
  Object.defineProperty(globalThis, '__e2eClock', {
    value: Object.freeze({
      async advance(ms) {
        const until = now() + Math.max(0, Number(ms) || 0);
        for (;;) {
          let next = null;
          for (const [id, timer] of timers) {
            if (timer.due <= until && (next === null || timer.due < next.timer.due)) next = { id, timer };
          }
          if (next === null) break;
          skipped += Math.max(0, next.timer.due - now());
          fire(next.id);
          await nextTask();
        }
        skipped += Math.max(0, until - now());
      },
      wait: (ms) => new Promise((resolve) => real.setTimeout(resolve, ms)),
      skipped: () => skipped,
    }),
  });
})();)JS";

// Compares whole items between commas, with case and spaces counting: in "main,pet" the label
// "pet" matches, while "pe" does not. An empty list yields no items and so names no window.
bool names(std::string_view list, std::string_view label) {
    std::istringstream labels{std::string(list)};
    for (std::string item; std::getline(labels, item, ',');) {
        if (item == label) return true;
    }
    return false;
}

}  // namespace

// Call this before the page loads, since the script takes hold only as a document starts. When the
// variable is unset or does not list the label, the content manager stays untouched and the page
// keeps the engine's timers.
void install_test_clock(WebKitUserContentManager* content, const std::string& window_label) {
    const char* windows = g_getenv("PEMBLY_E2E_PAGE_CLOCK");
    if (windows == nullptr || !names(windows, window_label)) return;
    // The pattern keeps the script to pages of our own origin, and the top-frame setting below
    // leaves frames embedded in them on real time.
    const std::string allowed_pages = std::string(kAppOrigin) + "/*";
    const gchar* allow[] = {allowed_pages.c_str(), nullptr};
    WebKitUserScript* clock =
        webkit_user_script_new(std::string(kClockScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, clock);
    // The manager took its own reference when the script was added, so this gives up only the one
    // from creation.
    webkit_user_script_unref(clock);
    base::log_line("e2e", "the page of window `" + window_label + "` runs on a clock the test moves");
}

}  // namespace shell::gtk
#endif
