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
};

enum class WindowEventKind { CloseRequested, Moved, Resized, Focused, Unfocused, ScaleChanged, Destroyed };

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
    virtual base::Result<double> scale_factor() = 0;
    virtual base::Status set_always_on_top(bool on) = 0;
    virtual base::Status set_ignore_cursor_events(bool ignore) = 0;
    virtual base::Status set_zoom(double factor) = 0;
    // Where the window takes pointer input, in client physical pixels: nothing means the
    // whole surface, an empty list nowhere. Ignoring cursor events overrides it while set.
    virtual base::Status set_input_region(std::optional<std::vector<PhysicalRect>> region) {
        (void)region;
        return base::fail("this window cannot shape its input");
    }
    // Shows the window without taking the focus from the window that has it.
    virtual base::Status show_without_activation() { return show(); }
    // Puts the window directly below `above` in the stacking order (both shown).
    virtual base::Status stack_below(NativeWindow& above) {
        (void)above;
        return base::fail("this window cannot be restacked");
    }
    // Loads the window's page anew.
    virtual base::Status reload() { return base::fail("this window cannot reload its page"); }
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
    base::Result<double> scale_factor() const { return native_->scale_factor(); }
    base::Status set_always_on_top(bool on) const { return native_->set_always_on_top(on); }
    base::Status set_ignore_cursor_events(bool ignore) const { return native_->set_ignore_cursor_events(ignore); }
    base::Status set_zoom(double factor) const { return native_->set_zoom(factor); }
    base::Status set_input_region(std::optional<std::vector<PhysicalRect>> region) const {
        return native_->set_input_region(std::move(region));
    }
    base::Status reload() const { return native_->reload(); }
    base::Status show_without_activation() const { return native_->show_without_activation(); }
    base::Status stack_below(const Window& above) const { return native_->stack_below(above.native()); }

private:
    std::string label_;
    std::shared_ptr<NativeWindow> native_;
};

}  // namespace shell
