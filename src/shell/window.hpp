#pragma once
// Windows as the program sees them: a description to create one, the events a
// window reports, and the handle through which features move and show it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/geometry.hpp"

namespace shell {

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct WindowDescription {
    std::string label;
    // Page inside the program's own asset origin, e.g. "index.html?pet".
    std::string url = "index.html";
    std::string title;
    LogicalSize size{800, 600};
    std::optional<LogicalSize> min_size;
    // Physical position of the top-left corner; centred on the primary monitor when absent.
    std::optional<PhysicalPosition> position;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focusable = true;
    bool resizable = true;
    bool visible_on_all_workspaces = false;
    bool shadow = true;
    // A hidden window whose page has nothing to do until the window is wanted leaves its
    // page unloaded until then: until the window is first shown, focused or reloaded, or
    // sent one of `wake_events`. A page that is never needed costs nothing. Such a page
    // must read the state it shows when it starts: events sent before it listens are not
    // kept for it.
    bool page_when_needed = false;
    std::vector<std::string> wake_events;
    // The page's script heap gets a full collection a while after the page has been busy.
    // For a page whose turns leave much behind (a chat's answers): the engine's own full
    // collections wait for a heap twice the size, which small pages seldom reach.
    bool collect_after_activity = false;
    // Escape closes the window as its close button does, wherever its focus is (in a
    // frame of the page too, whose keys the page itself never sees).
    bool closes_on_escape = false;
};

enum class WindowEventKind { CloseRequested, Moved, Resized, Focused, Unfocused, ScaleChanged, Destroyed, PageLoadStarted };

// The shape of a window's pointer input as the desktop has it now.
enum class InputRegionKind : std::uint8_t {
    None = 0,     // no shape: the whole surface takes input
    Empty = 1,    // a shape with nothing in it: no input anywhere
    Simple = 2,   // one rectangle
    Complex = 3,  // several rectangles
};

struct InputRegionReading {
    InputRegionKind kind = InputRegionKind::None;
    // Client physical pixels; empty for None and Empty.
    std::vector<PhysicalRect> rects;
    std::optional<PhysicalRect> bounds;
};

// How the desktop composes a window, as diagnostics report it.
struct CompositionFacts {
    // The window has a visual with an alpha channel.
    bool rgba_visual = false;
    // A compositing manager runs, so that alpha shows the desktop through.
    bool compositing_manager = false;
    // The window carries an input shape (a region or click-through).
    bool input_shaped = false;
    // Cursor events pass through the whole window.
    bool ignores_cursor = false;
};

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Moved;
    PhysicalPosition position;  // Moved
    PhysicalSize size;          // Resized
    double scale_factor = 1.0;  // ScaleChanged
    // CloseRequested: a handler sets it to keep the window.
    bool* prevent_close = nullptr;
};

using WindowEventHandler = std::function<void(const WindowEvent&)>;

// What a backend implements for one window. Calls come on the main thread.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    virtual base::Status show() = 0;
    virtual base::Status hide() = 0;
    virtual base::Status set_focus() = 0;
    virtual base::Status unminimize() = 0;
    virtual base::Result<bool> is_visible() = 0;
    virtual base::Result<bool> is_minimized() = 0;
    // As the window manager has it, not as the program last asked.
    virtual base::Result<bool> is_maximized() = 0;
    virtual base::Result<bool> is_fullscreen() = 0;
    virtual base::Result<bool> is_focused() = 0;
    virtual base::Status set_title(const std::string& title) = 0;
    virtual base::Result<std::string> title() = 0;
    virtual base::Result<PhysicalPosition> outer_position() = 0;
    virtual base::Result<PhysicalSize> outer_size() = 0;
    virtual base::Result<PhysicalSize> inner_size() = 0;
    virtual base::Status set_position(PhysicalPosition position) = 0;
    virtual base::Status set_size(PhysicalSize size) = 0;
    // The smallest inner size the window may take, in logical pixels; it replaces the
    // one the window was created with.
    virtual base::Status set_min_size(LogicalSize size) {
        (void)size;
        return base::fail("this window cannot limit its size");
    }
    virtual base::Result<double> scale_factor() = 0;
    // How much larger than at 96 dpi the desktop draws text, and the web view with it its
    // whole page (see Monitor::text_scale).
    virtual base::Result<double> text_scale() { return 1.0; }
    virtual base::Status set_always_on_top(bool on) = 0;
    virtual base::Status set_ignore_cursor_events(bool ignore) = 0;
    virtual base::Status set_zoom(double factor) = 0;
    // Where the window takes pointer input, in client physical pixels: nothing means the
    // whole surface, an empty list nowhere. Ignoring cursor events overrides it while set.
    virtual base::Status set_input_region(std::optional<std::vector<PhysicalRect>> region) {
        (void)region;
        return base::fail("this window cannot shape its input");
    }
    // Where a transparent window shows on a desktop without a compositor, which draws
    // the rest of it black, in client physical pixels: nothing means where it takes
    // input. A window that takes input beyond what it shows (an open menu's surround)
    // names what it shows here. A compositor blends the window whole regardless.
    virtual base::Status set_shown_region(std::optional<std::vector<PhysicalRect>> region) {
        (void)region;
        return base::ok();
    }
    // The input region as the desktop holds it (whether cursor events are ignored is
    // a separate fact, see composition()).
    virtual base::Result<InputRegionReading> input_region() { return base::fail("this window cannot report its input"); }
    // Where the page's view lies on the screen, in physical pixels.
    virtual base::Result<PhysicalRect> content_frame() { return base::fail("this window cannot report its content frame"); }
    // Sets the window's outer frame and its page view's in one step.
    virtual base::Status set_frame(PhysicalRect frame) {
        if (auto moved = set_position(frame.position); !moved) return moved;
        return set_size(frame.size);
    }
    // Maps the window without giving it the focus or raising it above the active window.
    virtual base::Status show_without_activation() { return show(); }
    // A window made without the focus takes it for a while (given it now, as a popup
    // menu is), so its page hears the keyboard and learns when the user turns to
    // something else; released, it takes the focus no more.
    virtual base::Status hold_focus(bool hold) {
        (void)hold;
        return base::fail("this window cannot take the focus for a while");
    }
    // Restacks the window directly below `other`.
    virtual base::Status place_below(NativeWindow& other) {
        (void)other;
        return base::fail("this window cannot be restacked");
    }
    virtual base::Result<CompositionFacts> composition() { return base::fail("this window cannot report its composition"); }
    virtual base::Status set_decorations(bool on) {
        (void)on;
        return base::fail("this window cannot change its decorations");
    }
    virtual base::Status set_shadow(bool on) {
        (void)on;
        return base::ok();
    }
    virtual base::Status set_visible_on_all_workspaces(bool on) {
        (void)on;
        return base::fail("this window cannot change its workspaces");
    }
    virtual base::Status set_fullscreen(bool on) {
        (void)on;
        return base::fail("this window cannot change fullscreen");
    }
    // Clears the window's and its page's background to fully transparent.
    virtual base::Status set_transparent_background() { return base::fail("this window cannot be transparent"); }
    // Paints the window again (after its shape or visual changed).
    virtual base::Status redraw() { return base::ok(); }
    // Loads the window's page anew.
    virtual base::Status reload() { return base::fail("this window cannot reload its page"); }
    // Loads the page of a window made with `page_when_needed` now, without showing the
    // window; a page that has loaded or is loading stays as it is.
    virtual base::Status load_waiting_page() { return base::ok(); }
    // Moves the window with the pointer until its button is released.
    virtual base::Status start_dragging() { return base::fail("this window cannot be dragged"); }
    virtual base::Status destroy() = 0;
    // Hands an event to the page (only for names it listens to).
    virtual base::Status deliver_event(const std::string& event, const std::string& payload_json) = 0;
    // Hands a channel message to the page that owns channel `id`.
    virtual base::Status deliver_channel_message(std::uint64_t id, const std::string& message_json) = 0;
};

// A window of the application: its label and the native window behind it.
// Copies share the window. Event handlers are kept by the application.
class Window {
public:
    Window() = default;
    Window(std::string label, std::shared_ptr<NativeWindow> native)
        : label_(std::move(label)), native_(std::move(native)) {}

    const std::string& label() const { return label_; }
    explicit operator bool() const { return native_ != nullptr; }
    NativeWindow& native() const { return *native_; }

    base::Status show() const { return native_->show(); }
    base::Status hide() const { return native_->hide(); }
    base::Status set_focus() const { return native_->set_focus(); }
    base::Status unminimize() const { return native_->unminimize(); }
    base::Result<bool> is_visible() const { return native_->is_visible(); }
    base::Result<bool> is_minimized() const { return native_->is_minimized(); }
    base::Result<bool> is_maximized() const { return native_->is_maximized(); }
    base::Result<bool> is_fullscreen() const { return native_->is_fullscreen(); }
    base::Result<bool> is_focused() const { return native_->is_focused(); }
    base::Status set_title(const std::string& title) const { return native_->set_title(title); }
    base::Result<std::string> title() const { return native_->title(); }
    base::Result<PhysicalPosition> outer_position() const { return native_->outer_position(); }
    base::Result<PhysicalSize> outer_size() const { return native_->outer_size(); }
    base::Result<PhysicalSize> inner_size() const { return native_->inner_size(); }
    base::Status set_position(PhysicalPosition p) const { return native_->set_position(p); }
    base::Status set_size(PhysicalSize s) const { return native_->set_size(s); }
    base::Status set_min_size(LogicalSize s) const { return native_->set_min_size(s); }
    base::Result<double> scale_factor() const { return native_->scale_factor(); }
    base::Result<double> text_scale() const { return native_->text_scale(); }
    base::Status set_always_on_top(bool on) const { return native_->set_always_on_top(on); }
    base::Status set_ignore_cursor_events(bool ignore) const { return native_->set_ignore_cursor_events(ignore); }
    base::Status set_zoom(double factor) const { return native_->set_zoom(factor); }
    base::Status set_input_region(std::optional<std::vector<PhysicalRect>> region) const {
        return native_->set_input_region(std::move(region));
    }
    base::Status set_shown_region(std::optional<std::vector<PhysicalRect>> region) const {
        return native_->set_shown_region(std::move(region));
    }
    base::Status reload() const { return native_->reload(); }
    base::Status load_waiting_page() const { return native_->load_waiting_page(); }
    base::Result<InputRegionReading> input_region() const { return native_->input_region(); }
    base::Result<PhysicalRect> content_frame() const { return native_->content_frame(); }
    base::Status set_frame(PhysicalRect frame) const { return native_->set_frame(frame); }
    base::Status show_without_activation() const { return native_->show_without_activation(); }
    base::Status hold_focus(bool hold) const { return native_->hold_focus(hold); }
    base::Status place_below(const Window& other) const { return native_->place_below(other.native()); }
    base::Result<CompositionFacts> composition() const { return native_->composition(); }
    base::Status set_decorations(bool on) const { return native_->set_decorations(on); }
    base::Status set_shadow(bool on) const { return native_->set_shadow(on); }
    base::Status set_visible_on_all_workspaces(bool on) const { return native_->set_visible_on_all_workspaces(on); }
    base::Status set_fullscreen(bool on) const { return native_->set_fullscreen(on); }
    base::Status set_transparent_background() const { return native_->set_transparent_background(); }
    base::Status redraw() const { return native_->redraw(); }

private:
    std::string label_;
    std::shared_ptr<NativeWindow> native_;
};

}  // namespace shell
