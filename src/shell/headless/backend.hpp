#pragma once
// A simulated desktop for tests and the driver: an event loop on the calling
// thread, monitors that tests set, windows that only keep their state, pages
// that record what they receive, and a tray whose menu can be read and clicked.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/backend.hpp"
#include "shell/bridge_protocol.hpp"

namespace shell::headless {

// One event or channel message as a page received it.
struct PageDelivery {
    std::string window;
    std::string event;          // empty for channel messages
    std::uint64_t channel = 0;  // set for channel messages
    std::string payload_json;
};

struct WindowSnapshot {
    std::string label;
    std::string url;
    std::string title;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focusable = true;
    bool ignore_cursor_events = false;
    bool shadow = true;
    bool visible_on_all_workspaces = false;
    // The window and its page were cleared to a fully transparent background.
    bool background_cleared = false;
    double zoom = 1.0;
    PhysicalPosition position;
    PhysicalSize size;
    // The smallest inner size asked for, in logical pixels; the simulated desktop only records it.
    std::optional<LogicalSize> min_size;
    // Where the window takes input, in client pixels; nothing: the whole surface.
    std::optional<std::vector<PhysicalRect>> input_region;
    // Where the window shows without a compositor; nothing: where it takes input.
    std::optional<std::vector<PhysicalRect>> shown_region;
    // Page loads begun in the window: the first when it was created, one per reload.
    std::uint32_t page_loads = 0;
    // A window made to load its page when needed has not been wanted yet (shown,
    // focused, reloaded or asked to load it).
    bool page_waiting = false;
    // Place in the stacking order, 0 at the bottom (keep-above windows over the rest).
    std::uint32_t stack_index = 0;
    // Where the page view lies relative to the window when it no longer fills it;
    // nothing: it fills the window. Laying the window's frame out again resets it.
    std::optional<PhysicalRect> displaced_content;
};

// What the user can make of a window with its title bar and the desktop's keys.
enum class UserWindowState { Normal, Minimized, Maximized, Fullscreen };

struct TraySnapshot {
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
};

class HeadlessBackend final : public Backend, public std::enable_shared_from_this<HeadlessBackend> {
public:
    HeadlessBackend();
    ~HeadlessBackend() override;

    // Backend
    void set_callbacks(BackendCallbacks callbacks) override;
    int run(std::function<void()> on_ready) override;
    bool post(std::function<void()> task) override;
    void quit(int code) override;
    bool on_main_thread() const override;
    base::Result<std::shared_ptr<NativeWindow>> create_window(const WindowDescription& description) override;
    void set_default_icon(const std::vector<std::uint8_t>& rgba) override;
    std::vector<Monitor> monitors() override;
    std::optional<Monitor> primary_monitor() override;
    std::optional<Monitor> active_window_monitor() override;
    PhysicalPosition cursor_position() override;
    std::uint32_t double_click_time_ms() override;
    base::Result<std::shared_ptr<NativeTray>> create_tray(const TrayDescription& description,
                                                          TrayHandlers handlers) override;

    // ---- what a test or the driver does to the simulated desktop -------------
    // Every delivery to a page is passed here as it happens (any thread).
    void set_delivery_observer(std::function<void(const PageDelivery&)> observer);
    // The next creation of a window with this label fails with `error`.
    void fail_window_creation(const std::string& label, const std::string& error);
    // The next `times` calls that change the window with this label (show, hide, move,
    // input region, ...) fail with `error` and change nothing, as a desktop that
    // refuses a request would.
    void fail_window_changes(const std::string& label, const std::string& error, int times = 1);
    void fail_tray_creation(const std::string& error);
    void set_monitors(std::vector<Monitor> monitors);
    void set_cursor_position(PhysicalPosition position);
    void set_double_click_time_ms(std::uint32_t ms);
    // Window calls from threads other than the loop's run on the loop and wait for it,
    // as they do on the real desktop; `before_wait` runs on the calling thread just
    // before such a call waits. Off by default: the simulated windows answer on any thread.
    void set_window_calls_wait_for_loop(bool wait, std::function<void(const std::string& label)> before_wait = {});
    // The desktop's opener: records the URL or file path instead of opening anything.
    base::Status open_with_default_handler(const std::string& target);
    // Every target handed to the opener is passed here as it happens (any thread).
    void set_opener_observer(std::function<void(const std::string& target)> observer);
    std::vector<std::string> opener_calls() const;
    // The label of the window that takes pointer input at `point`: the topmost shown,
    // not minimised window under it that does not ignore the cursor there.
    std::optional<std::string> window_at(PhysicalPosition point) const;

    // A page calls a command; `on_reply` gets the reply (on whichever thread answers).
    void page_invoke(const std::string& label, const std::string& name, base::Json payload,
                     Responder on_reply);
    // A page sends its bridge a message, the JSON text the page's half would send;
    // `on_answer` gets the answer (on whichever thread answers). The simulated pages
    // keep every event delivered to them, listened to or not.
    void page_message(const std::string& label, std::string text, BridgeReply on_answer);
    // The user presses the window's close button.
    void user_close(const std::string& label);
    // The user moves the window / gives it the focus.
    void user_move(const std::string& label, PhysicalPosition position);
    // The desktop reports the window at `position` although it stays where it is, as a
    // window manager can while it frames a window being mapped (it frames it at the
    // screen's origin first and moves the frame into place without a word).
    void report_stale_move(const std::string& label, PhysicalPosition position);
    // The page view inside the window slips to `relative` (client pixels), as a web
    // view's host can after a display change.
    void displace_content_frame(const std::string& label, PhysicalRect relative);
    void user_focus(const std::string& label);
    // A window of another program takes the focus, at `bounds` (physical pixels); our
    // windows lose it. Nothing: no window has the focus. Focusing one of our windows
    // takes the focus back from the other program.
    void focus_other_program(std::optional<PhysicalRect> bounds);
    void user_resize(const std::string& label, PhysicalSize size);
    // The user minimises, maximises, makes fullscreen or restores the window.
    void user_set_state(const std::string& label, UserWindowState state);
    // The user chooses a tray menu item.
    void tray_click(const std::string& item_id);
    void tray_icon_event(TrayIconEventKind kind);
    // The platform asks the program to exit (a signal, the session ending).
    void platform_exit_request(int code);

    // The deliveries the pages keep: the latest ones only (below), oldest first.
    std::vector<PageDelivery> deliveries() const;
    // How many deliveries have fallen out of that window since the start: a reader
    // that counts over the whole run must find 0 here.
    std::uint64_t dropped_deliveries() const;
    // The window: at most this many deliveries and this many bytes of payload, so a
    // long run keeps its memory; the newest delivery is always kept.
    static constexpr std::size_t kKeptDeliveries = 20'000;
    static constexpr std::size_t kKeptDeliveryBytes = std::size_t{32} << 20;
    std::vector<WindowSnapshot> window_snapshots() const;
    std::optional<WindowSnapshot> window_snapshot(const std::string& label) const;
    std::optional<TraySnapshot> tray_snapshot() const;
    std::vector<std::uint8_t> default_icon() const;

    // Blocks until the loop has nothing queued or running, or has ended.
    void wait_main_idle();
    bool main_idle() const;
    // How many tasks were ever queued on the main loop.
    std::uint64_t posted_count() const;
    bool ended() const;

private:
    class Window;
    class Tray;
    friend class Window;
    friend class Tray;

    void record(PageDelivery delivery);
    // The failure a change of the window is to answer, if one was asked for.
    std::optional<std::string> take_change_failure(const std::string& label);
    BackendCallbacks callbacks() const;
    std::shared_ptr<Window> find_window(const std::string& label) const;
    std::vector<std::shared_ptr<Window>> live_windows() const;
    void window_event(const std::string& label, const WindowEvent& event);
    // Puts the window on top of the others of its layer.
    void raise(Window& window);
    // Puts the window directly below `other` in the stacking order.
    void restack_below(Window& window, const Window& other);
    // The simulated desktop always runs a compositing manager.
    bool compositing() const { return true; }
    // Live windows from the bottom of the stack to the top.
    std::vector<std::shared_ptr<Window>> stacked_windows() const;
    double scale_at(PhysicalPosition point) const;
    void take_focus_from_other_program();
    // Runs a call of the window `label`: on the loop, waiting for it, when window calls
    // wait for the loop and this is another thread; else here. False when the loop ended
    // or was told to quit before it ran the call.
    bool run_window_call(const std::string& label, const std::function<void()>& call);
    // Tells the windows that lost the focus to another of ours, from the loop.
    void post_unfocused(std::vector<std::string> labels);

    mutable std::mutex loop_mutex_;
    std::condition_variable loop_wake_;
    std::condition_variable loop_idle_;
    std::deque<std::function<void()>> queue_;
    bool running_task_ = false;
    bool started_ = false;
    bool ended_ = false;
    bool quit_requested_ = false;
    std::uint64_t posted_ = 0;
    int exit_code_ = 0;
    std::thread::id main_thread_;
    bool window_calls_wait_ = false;
    std::function<void(const std::string&)> before_window_call_waits_;
    std::condition_variable window_call_done_;

    mutable std::mutex state_mutex_;
    BackendCallbacks callbacks_;
    std::function<void(const PageDelivery&)> observer_;
    std::deque<PageDelivery> deliveries_;
    std::size_t delivery_bytes_ = 0;
    std::uint64_t dropped_deliveries_ = 0;
    std::map<std::string, std::shared_ptr<Window>> windows_;
    std::map<std::string, std::string> failing_windows_;
    // Taken alone, never with another lock of the desktop.
    std::mutex failing_changes_mutex_;
    std::map<std::string, std::pair<std::string, int>> failing_changes_;
    std::optional<std::string> failing_tray_;
    std::shared_ptr<Tray> tray_;
    std::vector<Monitor> monitors_;
    std::vector<std::uint8_t> default_icon_;
    PhysicalPosition cursor_{};
    std::uint32_t double_click_ms_ = 400;
    // Where another program's focused window lies, while one has the focus.
    std::optional<PhysicalRect> other_program_focus_;
    std::uint64_t raises_ = 0;
    std::function<void(const std::string&)> opener_observer_;
    std::vector<std::string> opener_calls_;
};

}  // namespace shell::headless
