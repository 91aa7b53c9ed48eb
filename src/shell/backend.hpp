#pragma once
// The platform under the shell: an event loop on the main thread, native windows
// with pages, monitors and the tray. One implementation runs a real desktop, the
// other a simulated one for tests.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/geometry.hpp"
#include "shell/reply.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace shell {

// What the backend reports back to the application.
struct BackendCallbacks {
    // A page called a command: (window label, command name, payload, responder). Main thread.
    std::function<void(const std::string& label, std::string name, base::Json payload, Responder)> on_invoke;
    // A window reported an event. Main thread.
    std::function<void(const std::string& label, const WindowEvent&)> on_window_event;
    // The platform asks the program to exit (session end, a signal). Any thread.
    std::function<void(int code)> on_exit_requested;
    // A page emitted an event: to every window, or to `target` only. Main thread.
    std::function<void(const std::string& label, const std::string& event, std::optional<std::string> target,
                       base::Json payload)>
        on_page_emit;
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual void set_callbacks(BackendCallbacks callbacks) = 0;

    // Runs the event loop on the calling thread, which becomes the main thread;
    // `on_ready` runs on it first. Returns the code given to quit().
    virtual int run(std::function<void()> on_ready) = 0;
    // Queues `task` on the main thread. Safe from any thread; false once the loop ended.
    virtual bool post(std::function<void()> task) = 0;
    // Queues `task` behind the work the desktop and its web engine have waiting (a
    // page starting, input, drawing); the default is post().
    virtual bool post_after_pending_work(std::function<void()> task) { return post(std::move(task)); }
    // Ends the loop with `code` after the current task.
    virtual void quit(int code) = 0;
    virtual bool on_main_thread() const = 0;

    virtual base::Result<std::shared_ptr<NativeWindow>> create_window(const WindowDescription& description) = 0;
    // The icon of windows without their own: square RGBA pixels, row by row.
    virtual void set_default_icon(const std::vector<std::uint8_t>& rgba) = 0;
    // What the user is told, in their language at that moment, should the pages keep
    // crashing until the backend stops bringing them back. Main thread.
    virtual void set_page_failure_text(std::function<std::string()> text) { (void)text; }
    virtual std::vector<Monitor> monitors() = 0;
    virtual std::optional<Monitor> primary_monitor() = 0;
    // The monitor of the window that has the input focus, whichever program owns it
    // (the one it overlaps most, else the nearest); none when no window has the focus
    // or the desktop cannot say.
    virtual std::optional<Monitor> active_window_monitor() { return std::nullopt; }
    virtual PhysicalPosition cursor_position() = 0;
    // The desktop's double-click interval in milliseconds; 0 when it cannot be read.
    virtual std::uint32_t double_click_time_ms() { return 0; }

    virtual base::Result<std::shared_ptr<NativeTray>> create_tray(const TrayDescription& description,
                                                                  TrayHandlers handlers) = 0;
};

}  // namespace shell
