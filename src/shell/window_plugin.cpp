/*
 * Answers a page's questions about windows, monitors and the cursor, and starts a pointer drag of
 * the calling window. A command arrives as a CommandCall, which carries the app, the calling
 * window's label and the reply; its handler builds a JSON value or an error and hands it to
 * shell::answer. Window getters share one path: find the target, read it through Window, convert
 * the value. Monitor commands go to the backend instead and share one JSON shape. No state is kept
 * between calls.
 */
#include "shell/window_plugin.hpp"

#include <functional>

#include "shell/arguments.hpp"
#include "shell/replies.hpp"
#include "shell/backend.hpp"
#include "shell/command_call.hpp"

namespace shell {
namespace {

using base::Json;

// Numbers pass through unscaled, so pages receive physical pixels and need the window's scale
// factor to get logical ones.
Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }

// Gives JSON null for an absent monitor, so "no monitor here" reaches the page as a successful
// answer and not as an error. Position and size describe the whole monitor; the work area is a
// separate rectangle with its own position and size.
Json monitor_json(const std::optional<Monitor>& monitor) {
    if (!monitor) return nullptr;
    return Json{{"name", monitor->name},
                {"position", position_json(monitor->bounds.position)},
                {"size", size_json(monitor->bounds.size)},
                {"workArea",
                 {{"position", position_json(monitor->work_area.position)}, {"size", size_json(monitor->work_area.size)}}},
                {"scaleFactor", monitor->scale_factor}};
}

// Left and top edges are inside, right and bottom edges outside, so monitors side by side never
// both claim a point: with one at x 0, 1920 wide, 1919 is inside and 1920 belongs to its
// neighbour. The sums are made in 64 bits so that position plus size cannot overflow.
bool contains(const PhysicalRect& rect, std::int64_t x, std::int64_t y) {
    return x >= rect.position.x && y >= rect.position.y && x < rect.position.x + std::int64_t{rect.size.width} &&
           y < rect.position.y + std::int64_t{rect.size.height};
}

// The first match in the backend's order wins, which decides the answer when monitors overlap, as
// mirrored ones do.
std::optional<Monitor> monitor_at(Backend& backend, std::int64_t x, std::int64_t y) {
    for (const auto& monitor : backend.monitors()) {
        if (contains(monitor.bounds, x, y)) return monitor;
    }
    return std::nullopt;
}

// Resolves the window a getter reads. An error in reading "label" is passed on and does not fall
// back to the calling window; only an absent label does that. A label without a window fails with
// that label in the message.
base::Result<Window> target_window(const CommandCall& call, std::string_view command) {
    auto label = shell::read_optional<std::string>(shell::ArgumentRequest{command, "label", call},
                                                      shell::text_value);
    if (!label) return base::fail(std::move(label.error()));
    const std::string name = label->value_or(call.window_label);
    auto window = call.app.get_window(name);
    if (!window) return base::fail("window not found: " + name);
    return *window;
}

// A getter of one window: reads the target and turns the answer into JSON.
template <class T>
BuiltinCommand window_getter(std::string_view command, std::function<base::Result<T>(const Window&)> read,
                             std::function<Json(const T&)> to_json) {
    // The lambda outlives this call but holds `command` as a view, so the text behind it must live
    // as long as the handler; the string literals in the table do. Each path through the lambda
    // answers the reply exactly once.
    return [command, read, to_json](CommandCall call) {
        auto window = target_window(call, command);
        if (!window) {
            shell::answer(call.reply, base::Result<Json>(base::fail(std::move(window.error()))));
            return;
        }
        auto value = read(*window);
        if (!value) {
            shell::answer(call.reply, base::Result<Json>(base::fail(std::move(value.error()))));
            return;
        }
        shell::answer(call.reply, base::Result<Json>(to_json(*value)));
    };
}

// Converter for types that Json takes directly, in the form window_getter expects.
template <class T>
Json as_json(const T& value) {
    return Json(value);
}

// Uses the outer frame, so decorations count towards the centre. A window at x 1800, 400 wide, has
// its centre at 2000 and is reported on a monitor starting at 1920, although its left edge lies on
// the one before.
base::Result<Json> current_monitor(const CommandCall& call) {
    auto window = target_window(call, "current_monitor");
    if (!window) return base::fail(std::move(window.error()));
    auto position = window->outer_position();
    if (!position) return base::fail(std::move(position.error()));
    auto size = window->outer_size();
    if (!size) return base::fail(std::move(size.error()));
    // The monitor under the window's centre; a window off every screen has none.
    return monitor_json(monitor_at(call.app.backend(), std::int64_t{position->x} + size->width / 2,
                                   std::int64_t{position->y} + size->height / 2));
}

base::Result<Json> monitor_from_point(const CommandCall& call) {
    auto x = shell::read_number(shell::ArgumentRequest{"monitor_from_point", "x", call});
    if (!x) return base::fail(std::move(x.error()));
    auto y = shell::read_number(shell::ArgumentRequest{"monitor_from_point", "y", call});
    if (!y) return base::fail(std::move(y.error()));
    // The cast drops any fraction towards zero: 1919.6 is looked up as 1919, and so still on a
    // monitor that ends at 1920.
    return monitor_json(monitor_at(call.app.backend(), static_cast<std::int64_t>(*x), static_cast<std::int64_t>(*y)));
}

// Starts from an explicit array so that no monitors gives [] and not null.
Json all_monitors(Backend& backend) {
    Json list = Json::array();
    for (const auto& monitor : backend.monitors()) list.push_back(monitor_json(monitor));
    return list;
}

// Sends labels alone; a page passes one back as "label" to ask about that window.
Json all_windows(const App& app) {
    Json labels = Json::array();
    for (const auto& window : app.windows()) labels.push_back(window.label());
    return labels;
}

// Only the calling window follows the pointer: a page drags its own window, never another.
void start_dragging(CommandCall call) {
    auto window = call.app.get_window(call.window_label);
    if (!window) {
        shell::answer(call.reply, base::Status(base::fail("window not found: " + call.window_label)));
        return;
    }
    // Goes through native() because Window has no forwarding method for dragging. The reply
    // carries a bare status, with no value.
    shell::answer(call.reply, window->native().start_dragging());
}

// Adapts a function that returns its result to the handler form, which replies through the call.
// Errors travel inside the same Result, so the body needs no reply of its own.
BuiltinCommand answering(base::Result<Json> (*body)(const CommandCall&)) {
    return [body](CommandCall call) { shell::answer(call.reply, body(call)); };
}

}  // namespace

// Builds the table of command names and handlers. A getter's name stands twice: the key is what a
// page calls, the inner one goes into the argument request for "label", so the two must be kept
// the same.
Plugin window_plugin() {
    using W = const Window&;
    return Plugin{
        "window",
        {
            {"is_visible", window_getter<bool>("is_visible", [](W w) { return w.is_visible(); }, as_json<bool>)},
            {"is_focused", window_getter<bool>("is_focused", [](W w) { return w.is_focused(); }, as_json<bool>)},
            {"is_minimized", window_getter<bool>("is_minimized", [](W w) { return w.is_minimized(); }, as_json<bool>)},
            {"title", window_getter<std::string>("title", [](W w) { return w.title(); }, as_json<std::string>)},
            {"outer_position", window_getter<PhysicalPosition>("outer_position", [](W w) { return w.outer_position(); },
                                                               position_json)},
            {"outer_size", window_getter<PhysicalSize>("outer_size", [](W w) { return w.outer_size(); }, size_json)},
            {"inner_size", window_getter<PhysicalSize>("inner_size", [](W w) { return w.inner_size(); }, size_json)},
            {"scale_factor", window_getter<double>("scale_factor", [](W w) { return w.scale_factor(); }, as_json<double>)},
            {"current_monitor", answering(current_monitor)},
            {"monitor_from_point", answering(monitor_from_point)},
            {"primary_monitor",
             [](CommandCall call) {
                 shell::answer(call.reply, base::Result<Json>(monitor_json(call.app.backend().primary_monitor())));
             }},
            {"available_monitors",
             [](CommandCall call) {
                 shell::answer(call.reply, base::Result<Json>(all_monitors(call.app.backend())));
             }},
            {"cursor_position",
             [](CommandCall call) {
                 shell::answer(call.reply, base::Result<Json>(position_json(call.app.backend().cursor_position())));
             }},
            {"get_all_windows",
             [](CommandCall call) { shell::answer(call.reply, base::Result<Json>(all_windows(call.app))); }},
            {"start_dragging", start_dragging},
        }};
}

}  // namespace shell
