/*
 * Carries out the requests a client sends as JSON lines and answers each with JSON lines of its
 * own. `create` reads the command line, prepares the simulated desktop and starts the program
 * through a `Harness`; `handle_line` then looks up a request's "op" in the `operations` table and
 * calls the member function found there. An operation writes its own success lines and returns a
 * failed status when it can't proceed, which `handle_line` turns into an error line. Output also
 * comes from desktop observers and asynchronous replies, which can run on another thread, so the
 * line writer must accept concurrent calls. `finish` comes last, because it may destroy the
 * harness.
 */
#include "driver/protocol.hpp"

#include <filesystem>
#include <mutex>

#include "context/endpoints.hpp"
#include "system/launch_at_login.hpp"
#include "app/startup.hpp"
#include "system/system_events.hpp"
#include "platform/folders.hpp"
#include "platform/login_entry.hpp"

namespace driver {
namespace {

base::Json rect_json(const shell::PhysicalRect& rect) {
    return base::Json{{"x", rect.position.x}, {"y", rect.position.y}, {"width", rect.size.width}, {"height", rect.size.height}};
}

base::Json window_json(const shell::headless::WindowSnapshot& w) {
    base::Json out = base::Json::object();
    out["label"] = w.label;
    out["url"] = w.url;
    out["title"] = w.title;
    out["visible"] = w.visible;
    out["focused"] = w.focused;
    out["minimized"] = w.minimized;
    out["maximized"] = w.maximized;
    out["fullscreen"] = w.fullscreen;
    out["decorations"] = w.decorations;
    out["transparent"] = w.transparent;
    out["alwaysOnTop"] = w.always_on_top;
    out["skipTaskbar"] = w.skip_taskbar;
    out["focusable"] = w.focusable;
    out["ignoreCursorEvents"] = w.ignore_cursor_events;
    out["zoom"] = w.zoom;
    out["x"] = w.position.x;
    out["y"] = w.position.y;
    out["width"] = w.size.width;
    out["height"] = w.size.height;
    // A window without an input region reports null, while one whose region holds no rectangles
    // reports an empty list, so a client can tell the two apart.
    if (w.input_region) {
        base::Json region = base::Json::array();
        for (const auto& rect : *w.input_region) region.push_back(rect_json(rect));
        out["inputRegion"] = std::move(region);
    } else {
        out["inputRegion"] = nullptr;
    }
    out["stackIndex"] = w.stack_index;
    out["pageLoads"] = w.page_loads;
    return out;
}

// Calls itself for submenus, so the JSON nests as deeply as the menu does.
base::Json menu_json(const std::vector<shell::TrayMenuItem>& items) {
    base::Json out = base::Json::array();
    for (const auto& item : items) {
        base::Json entry = base::Json::object();
        entry["id"] = item.id;
        entry["text"] = item.text;
        entry["enabled"] = item.enabled;
        // "checked" is left out for an item that has no check state, so a missing key differs from
        // false. An empty submenu is left out too.
        if (item.checked) entry["checked"] = *item.checked;
        if (!item.submenu.empty()) entry["submenu"] = menu_json(item.submenu);
        out.push_back(std::move(entry));
    }
    return out;
}

// [{"x","y","width","height","workArea":{...},"scale"}], the first is the primary.
base::Result<std::vector<shell::Monitor>> monitors_from(const base::Json& list) {
    // This also catches a `set_monitors` request without "monitors", since that operation passes
    // an empty list in its place.
    if (!list.is_array() || list.empty()) return base::fail("\"monitors\" must be a non-empty list");
    std::vector<shell::Monitor> monitors;
    try {
        for (const auto& item : list) {
            // Reads both the bounds and the work area. `at` throws on a missing member and `get`
            // on one of the wrong type; the catch below turns either into an error.
            auto rect = [](const base::Json& r) {
                return shell::PhysicalRect{{r.at("x").get<std::int32_t>(), r.at("y").get<std::int32_t>()},
                                           {r.at("width").get<std::uint32_t>(), r.at("height").get<std::uint32_t>()}};
            };
            shell::Monitor monitor;
            // The default name counts the monitors already read, plus one: an unnamed third
            // monitor is HEADLESS-3 even when the first two have names of their own.
            monitor.name = item.value("name", "HEADLESS-" + std::to_string(monitors.size() + 1));
            monitor.bounds = rect(item);
            // Without "workArea" the whole monitor counts as usable, as if no taskbar took space
            // from it.
            monitor.work_area = item.contains("workArea") ? rect(item.at("workArea")) : monitor.bounds;
            monitor.scale_factor = item.value("scale", 1.0);
            // Refuses 0 and negative scales. Because the test is negated, NaN would fail it as
            // well.
            if (!(monitor.scale_factor > 0)) return base::fail("a monitor's scale must be above 0");
            monitors.push_back(monitor);
        }
    } catch (const nlohmann::json::exception& error) {
        // The exception has to stop here: `create` also calls this function and has no handler of
        // its own, unlike `handle_line`.
        return base::fail(std::string("bad monitor: ") + error.what());
    }
    return monitors;
}

// Text that is not JSON is passed on as a JSON string, so a delivery still reaches the client
// whatever its payload holds.
base::Json parse_or_text(const std::string& text) {
    auto parsed = base::parse_json(text);
    return parsed ? *parsed : base::Json(text);
}

// A folder that can't be determined shows as null and doesn't fail the whole request.
base::Json path_or_null(const base::Result<std::filesystem::path>& path) {
    return path ? base::Json(path->string()) : base::Json(nullptr);
}

// Only numbers written as integers pass: 3 is accepted, 3.0 and "3" are not. There is no default,
// so callers use this for members a request must have.
base::Result<std::int64_t> integer_member(const base::Json& request, const char* key) {
    auto found = request.find(key);
    if (found == request.end() || !found->is_number_integer()) {
        return base::fail(std::string("\"") + key + "\" must be an integer");
    }
    return found->get<std::int64_t>();
}

// Accepts integers as well as fractions, so 5 is read as 5.0. A missing member is an error, as in
// `integer_member`.
base::Result<double> number_member(const base::Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return base::fail(std::string("\"") + key + "\" must be a number");
    return found->get<double>();
}

// Each successful return holds a state, which is why `set_window_state` may dereference the result
// twice without a second check.
base::Result<std::optional<shell::headless::UserWindowState>> window_state_named(const std::string& name) {
    using State = shell::headless::UserWindowState;
    if (name == "normal") return State::Normal;
    if (name == "minimized") return State::Minimized;
    if (name == "maximized") return State::Maximized;
    if (name == "fullscreen") return State::Fullscreen;
    return base::fail("\"state\" is normal, minimized, maximized or fullscreen");
}

// What the desktop reports for a button going down or up over the tray icon.
base::Result<shell::TrayIconEventKind> tray_icon_event_named(const std::string& button, const std::string& phase) {
    using Kind = shell::TrayIconEventKind;
    // The phase is checked before the button, so a request with both wrong hears about the phase.
    // "down" gives a press and "up" a click, so a full click takes two requests.
    if (phase != "down" && phase != "up") return base::fail("\"phase\" is down or up");
    const bool up = phase == "up";
    if (button == "left") return up ? Kind::LeftClick : Kind::LeftPress;
    if (button == "right") return up ? Kind::RightClick : Kind::RightPress;
    if (button == "middle") return up ? Kind::MiddleClick : Kind::MiddlePress;
    return base::fail("\"button\" is left, middle or right");
}

}  // namespace

// A member of the wrong type is treated like a missing one: for `invoke`, {"window": 5} falls back
// to "main" with no error. Operations that must tell the two apart look at the JSON themselves.
std::string DriverSession::Request::text(const char* key, const char* fallback) const {
    auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string(fallback);
}

// Built once, on first use, and not changed afterwards. A new operation is reachable only once it
// has an entry here; if it should also work after the program ended, it must be named in
// `reads_leftovers` in `handle_line` too.
const std::map<std::string, DriverSession::Operation, std::less<>>& DriverSession::operations() {
    static const std::map<std::string, Operation, std::less<>> table{
        {"invoke", &DriverSession::invoke},
        {"advance", &DriverSession::advance},
        {"exit_request", &DriverSession::exit_request},
        {"platform_exit_request", &DriverSession::platform_exit_request},
        {"second_launch", &DriverSession::second_launch},
        {"windows", &DriverSession::windows},
        {"tray", &DriverSession::tray},
        {"tray_click", &DriverSession::tray_click},
        {"tray_icon_click", &DriverSession::tray_icon_click},
        {"system_event", &DriverSession::system_event},
        {"login_entry", &DriverSession::login_entry},
        {"login_entry_failure", &DriverSession::login_entry_failure},
        {"set_monitors", &DriverSession::set_monitors},
        {"move_window", &DriverSession::move_window},
        {"resize_window", &DriverSession::resize_window},
        {"focus_window", &DriverSession::focus_window},
        {"focus_other_program", &DriverSession::focus_other_program},
        {"close_window", &DriverSession::close_window},
        {"set_window_state", &DriverSession::set_window_state},
        {"pointer", &DriverSession::pointer},
        {"opener_calls", &DriverSession::opener_calls},
        {"idle_time", &DriverSession::idle_time},
        {"set_wall_clock", &DriverSession::set_wall_clock},
        {"folders", &DriverSession::folders},
        {"dialog_answer", &DriverSession::dialog_answer},
        {"dialogs", &DriverSession::dialogs},
        {"set_endpoints", &DriverSession::set_endpoints},
        {"set_location", &DriverSession::set_location},
    };
    return table;
}

// Options before "--" are the driver's own, and what follows goes to the program: `--fail-tray
// broken -- --x` makes tray creation fail and starts the program with `--x`. A bad option returns
// an error before anything has started. A program that ends during start-up is still a success
// here: the client reads "ready" and then "exit".
base::Result<std::unique_ptr<DriverSession>> DriverSession::create(const std::vector<std::string>& args,
                                                                   WriteLine write_line) {
    HarnessOptions options;
    std::vector<std::pair<std::string, std::string>> failing_windows;
    std::optional<std::string> failing_tray;
    std::optional<std::vector<shell::Monitor>> monitors;
    std::size_t i = 0;
    for (; i < args.size() && args[i] != "--"; ++i) {
        const auto& flag = args[i];
        // Moves `i` on to the value, so the loop's own increment then lands on the next option.
        // Call it once per option at most. It takes whatever argument follows, even one that looks
        // like another option.
        auto value = [&]() -> base::Result<std::string> {
            if (i + 1 >= args.size()) return base::fail("missing value after " + flag);
            return args[++i];
        };
        if (flag == "--fail-window") {
            auto spec = value();
            if (!spec) return base::fail(spec.error());
            // Splits at the first "=", so the error text may contain more of them: `main=code=5`
            // fails window "main" with "code=5". The option may be repeated, once for each window.
            auto eq = spec->find('=');
            if (eq == std::string::npos) return base::fail("--fail-window takes LABEL=ERROR");
            failing_windows.emplace_back(spec->substr(0, eq), spec->substr(eq + 1));
        } else if (flag == "--fail-tray") {
            auto error = value();
            if (!error) return base::fail(error.error());
            failing_tray = *error;
        } else if (flag == "--fail-context") {
            auto error = value();
            if (!error) return base::fail(error.error());
            // Replaces the context builder with one that fails with the given text, so start-up
            // can be tested without an application ever being built.
            options.build_context = [text = *error]() -> base::Result<context::AppContext> { return base::fail(text); };
        } else if (flag == "--monitors") {
            auto text = value();
            if (!text) return base::fail(text.error());
            auto parsed = base::parse_json(*text);
            if (!parsed) return base::fail("--monitors takes a JSON list of monitors");
            auto read = monitors_from(*parsed);
            if (!read) return base::fail("--monitors: " + read.error());
            // A repeated `--monitors` replaces the earlier list; the lists are not joined.
            monitors = std::move(*read);
        } else if (flag == "--wall-clock") {
            auto text = value();
            if (!text) return base::fail(text.error());
            auto parsed = base::parse_json(*text);
            // The value must be written as an integer; 1.5 and 1e3 parse as fractions and are
            // refused.
            if (!parsed || !parsed->is_number_integer()) return base::fail("--wall-clock takes milliseconds since 1970");
            options.wall_start = runtime::WallTime(std::chrono::milliseconds(parsed->get<std::int64_t>()));
        } else {
            return base::fail("unknown driver option " + flag);
        }
    }
    options.args = {"pembly-nook"};
    // If "--" was found, `i` points at it and the copy starts one past it. A "--" in last place
    // gives an empty range, and a second "--" is passed on to the program. Without one, `i` equals
    // the size and nothing is added.
    if (i < args.size()) options.args.insert(options.args.end(), args.begin() + static_cast<long>(i) + 1, args.end());
    // The harness runs this before it starts the program's thread, so failures, monitors and
    // observers are in place before the first window is made. Everything is captured by value
    // because the function is kept in the harness's options and outlives the locals of `create`.
    options.prepare = [failing_windows, failing_tray, monitors, write_line](shell::headless::HeadlessBackend& desktop) {
        for (const auto& [label, error] : failing_windows) desktop.fail_window_creation(label, error);
        if (failing_tray) desktop.fail_tray_creation(*failing_tray);
        if (monitors) desktop.set_monitors(*monitors);
        desktop.set_delivery_observer([write_line](const shell::headless::PageDelivery& delivery) {
            base::Json line = base::Json::object();
            // An empty event name marks a channel message; anything else is a named event.
            if (delivery.event.empty()) {
                line["type"] = "channel";
                line["window"] = delivery.window;
                line["channel"] = delivery.channel;
                line["message"] = parse_or_text(delivery.payload_json);
            } else {
                line["type"] = "event";
                line["window"] = delivery.window;
                line["event"] = delivery.event;
                line["payload"] = parse_or_text(delivery.payload_json);
            }
            // Dumps exactly as `write` does. The observers are set up before the session exists,
            // so they hold the line writer itself and can't go through the member.
            write_line(line.dump(-1, ' ', false, base::Json::error_handler_t::replace));
        });
        desktop.set_opener_observer([write_line](const std::string& target) {
            write_line(base::Json{{"type", "opened"}, {"target", target}}.dump(-1, ' ', false,
                                                                                base::Json::error_handler_t::replace));
        });
    };
    // The simulated desktop keeps its login entry in memory: a driver run never touches
    // the user's autostart folder, and tests can make the entry fail.
    auto login_entry = std::make_shared<platform::MemoryLoginEntryStore>();
    // Wrapping the earlier callback keeps it working: the login entry store is installed first,
    // then the earlier callback runs if there was one.
    auto installed = options.on_app_built;
    options.on_app_built = [login_entry, installed](const shell::App& app) {
        system_integration::set_login_entry_store(app, login_entry);
        if (installed) installed(app);
    };
    // The functions above hold their own copies of `write_line`, so the original can be moved from
    // here.
    auto session = std::unique_ptr<DriverSession>(new DriverSession(std::move(options), std::move(write_line)));
    // The session and the program share one store. That lets the `login_entry` operations look at
    // and upset what the program uses.
    session->login_entry_ = login_entry;
    // Returns only once start-up has settled, so lines about start-up deliveries can come before
    // "ready".
    session->harness_->start();
    session->write(base::Json{{"type", "ready"}});
    // Covers a program that has already ended, for example under `--fail-context`; otherwise the
    // client would learn of it only after its next request.
    session->report_exit_if_ended();
    return session;
}

DriverSession::DriverSession(HarnessOptions options, WriteLine write_line)
    : write_line_(std::move(write_line)), harness_(std::make_unique<Harness>(std::move(options))) {}

// The indent of -1 keeps the message on a single line, which the protocol depends on. Bytes that
// are not valid UTF-8 are replaced, where the default handling would throw.
void DriverSession::write(const base::Json& message) {
    write_line_(message.dump(-1, ' ', false, base::Json::error_handler_t::replace));
}

// Writes the exit line at most once, although it is called after start-up, after each operation
// and again from `finish`.
void DriverSession::report_exit_if_ended() {
    if (exit_reported_) return;
    if (auto code = harness_->exit_code()) {
        exit_reported_ = true;
        write(base::Json{{"type", "exit"}, {"code", *code}});
    }
}

// Settling comes first so that the program's reactions have run before "done" is written. A client
// can then read up to "done" and look at the result. For operations that act on the desktop
// directly, since those don't pass through a harness method that settles.
base::Status DriverSession::settle_and_done(const Request& request) {
    harness_->settle();
    write(request.done);
    return base::ok();
}

// A bad request gets an error line and the session goes on. `Stop` is returned only for a request
// that arrives after the program ended and doesn't just read leftovers; the request that ends the
// program still returns `Go`.
Continue DriverSession::handle_line(const std::string& line) {
    auto parsed = base::parse_json(line);
    // The object test must come before the lookup, because `[]` with a text key throws on a list
    // or a number. On an object without "op" it adds a null, which then fails the string test.
    if (!parsed || !parsed->is_object() || !(*parsed)["op"].is_string()) {
        write(base::Json{{"type", "error"}, {"message", "each line must be a JSON object with an \"op\" string"}});
        return Continue::Go;
    }
    Request request;
    request.json = std::move(*parsed);
    request.op = request.json["op"].get<std::string>();
    // The "done" line is prepared here with the client's "id" copied back unchanged, whatever its
    // type, so operations only need to write it.
    request.done = base::Json{{"type", "done"}, {"op", request.op}};
    if (request.json.contains("id")) request.done["id"] = request.json["id"];
    auto error_line = [&](const std::string& message) {
        base::Json out{{"type", "error"}, {"op", request.op}, {"message", message}};
        if (request.json.contains("id")) out["id"] = request.json["id"];
        write(out);
    };

    // What was left on the desktop stays readable after the program ended.
    const bool reads_leftovers = request.op == "windows" || request.op == "tray" || request.op == "opener_calls" ||
                                 request.op == "dialogs";
    // Checked before the table lookup, so after the end even an unknown op is told that the
    // program has ended.
    if (harness_->exit_code() && !reads_leftovers) {
        error_line("the program has ended");
        return Continue::Stop;
    }
    const auto& table = operations();
    auto found = table.find(request.op);
    if (found == table.end()) {
        error_line("unknown op");
        return Continue::Go;
    }
    base::Status outcome;
    try {
        // Members read with `value` throw when they are present with the wrong type:
        // {"op":"advance","ms":"5"} ends in the handler below and is answered with "bad member".
        // Other kinds of exception are not caught here.
        outcome = (this->*(found->second))(request);
    } catch (const nlohmann::json::exception& error) {
        outcome = base::fail(std::string("bad member: ") + error.what());
    }
    if (!outcome) error_line(outcome.error());
    // Comes after the operation's own lines, so a client sees the answer to its request first and
    // "exit" after it.
    report_exit_if_ended();
    return Continue::Go;
}

// When the program has already ended, its own exit code is returned. When input simply ran out,
// destroying the harness quits the program with code 0 and joins its thread, and no exit line is
// written. The session can't be used after that, because `harness_` is then empty.
int DriverSession::finish() {
    report_exit_if_ended();
    if (auto code = harness_->exit_code()) return *code;
    harness_.reset();
    return 0;
}

// ---- operations ----------------------------------------------------------------

base::Status DriverSession::invoke(const Request& request) {
    const auto window = request.text("window", "main");
    const auto command = request.text("cmd", "");
    base::Json args = request.json.contains("args") ? request.json["args"] : base::Json::object();
    base::Json reply_line{{"type", "reply"}};
    if (request.json.contains("id")) reply_line["id"] = request.json["id"];
    // A synchronous call is answered by its "reply" line alone, without "done".
    if (!request.json.value("async", false)) {
        auto reply = harness_->invoke(window, command, std::move(args));
        // A command that fails is still a "reply", with its value under "err". Error lines are for
        // requests the driver itself could not carry out.
        reply_line[reply.ok ? "ok" : "err"] = reply.value;
        write(reply_line);
        return base::ok();
    }
    // The reply of an asynchronous call follows its `done` line whenever it comes; one
    // that comes sooner waits for the `done`.
    struct Pending {
        // Guards both members below and also the order of the output lines.
        std::mutex mutex;
        bool acknowledged = false;
        std::optional<base::Json> early;
    };
    // Shared with the callback, which may run long after this function has returned.
    auto pending = std::make_shared<Pending>();
    // The callback may run on a runtime thread and uses `this`, so the session has to outlive the
    // pending call.
    harness_->invoke_async(window, command, std::move(args), [this, pending, reply_line](InvokeReply reply) mutable {
        reply_line[reply.ok ? "ok" : "err"] = reply.value;
        std::lock_guard guard(pending->mutex);
        if (pending->acknowledged) {
            write(reply_line);
        } else {
            pending->early = std::move(reply_line);
        }
    });
    harness_->settle();
    // The lock is held from "done" to the early reply, so nothing can slip in between. A reply
    // during the settle above finds `acknowledged` false, is stored and is written below; one that
    // comes later waits for the lock, finds it true and writes itself.
    std::lock_guard guard(pending->mutex);
    write(request.done);
    pending->acknowledged = true;
    if (pending->early) write(*pending->early);
    return base::ok();
}

base::Status DriverSession::advance(const Request& request) {
    auto ms = request.json.value("ms", std::int64_t{0});
    // Time can't run backwards. A missing "ms" counts as 0, which advances nothing.
    if (ms < 0) return base::fail("\"ms\" must not be negative");
    // The harness moves the clock in slices of 10 and settles after each: 25 runs as 10, 10 and 5.
    // It stops early if the program ends on the way, and "done" is written all the same.
    harness_->advance(runtime::Duration(ms));
    write(request.done);
    return base::ok();
}

base::Status DriverSession::exit_request(const Request& request) {
    // The harness settles before it returns, so "done" can follow at once. If the program did end,
    // `handle_line` adds the exit line afterwards.
    harness_->request_exit(request.json.value("code", 0));
    write(request.done);
    return base::ok();
}

base::Status DriverSession::platform_exit_request(const Request& request) {
    // Goes through the desktop and not through the application handle as `exit_request` does, so
    // the settling has to be done here.
    harness_->desktop().platform_exit_request(request.json.value("code", 0));
    return settle_and_done(request);
}

base::Status DriverSession::second_launch(const Request& request) {
    // The program's name goes first, as in `create`. Entries that are not texts are skipped
    // without an error: ["a", 5, "b"] arrives as the name, "a" and "b".
    std::vector<std::string> args{"pembly-nook"};
    if (request.json.contains("args") && request.json["args"].is_array()) {
        for (const auto& arg : request.json["args"]) {
            if (arg.is_string()) args.push_back(arg.get<std::string>());
        }
    }
    harness_->second_launch(std::move(args), request.text("cwd", "/"));
    write(request.done);
    return base::ok();
}

base::Status DriverSession::windows(const Request&) {
    base::Json list = base::Json::array();
    // Still works after the program ended, because the harness keeps the desktop alive. The answer
    // is a single "windows" line with no "done".
    for (const auto& window : harness_->desktop().window_snapshots()) list.push_back(window_json(window));
    write(base::Json{{"type", "windows"}, {"windows", list}});
    return base::ok();
}

base::Status DriverSession::tray(const Request&) {
    auto tray = harness_->desktop().tray_snapshot();
    base::Json out = base::Json{{"type", "tray"}};
    // A null "tray" means there is no tray icon, which differs from an icon with an empty menu.
    out["tray"] = tray ? base::Json{{"id", tray->id}, {"tooltip", tray->tooltip}, {"menu", menu_json(tray->menu)}}
                       : base::Json(nullptr);
    write(out);
    return base::ok();
}

base::Status DriverSession::tray_click(const Request& request) {
    harness_->desktop().tray_click(request.text("item", ""));
    return settle_and_done(request);
}

base::Status DriverSession::tray_icon_click(const Request& request) {
    auto kind = tray_icon_event_named(request.text("button", ""), request.text("phase", ""));
    if (!kind) return base::fail(kind.error());
    harness_->desktop().tray_icon_event(*kind);
    return settle_and_done(request);
}

base::Status DriverSession::system_event(const Request& request) {
    auto event = system_integration::system_event_named(request.text("event", ""));
    auto app = harness_->app();
    // One message covers two cases: a name that isn't known, and a program that never got as far
    // as building its application.
    if (!event || !app) return base::fail("unknown system event");
    system_integration::inject_system_event(*app, *event);
    return settle_and_done(request);
}

base::Status DriverSession::login_entry(const Request&) {
    auto entry = login_entry_->entry();
    base::Json out = base::Json{{"type", "login_entry"}};
    // Read straight from the store, not through the program. Null means there is no entry.
    out["entry"] = entry ? base::Json{{"command", entry->command}, {"approved", entry->approved}} : base::Json(nullptr);
    write(out);
    return base::ok();
}

base::Status DriverSession::login_entry_failure(const Request& request) {
    using EntryOperation = platform::MemoryLoginEntryStore::Operation;
    const std::string which = request.text("operation", "");
    std::optional<EntryOperation> operation;
    if (which == "read") operation = EntryOperation::read;
    if (which == "enable") operation = EntryOperation::enable;
    if (which == "disable") operation = EntryOperation::disable;
    if (which == "inspect") operation = EntryOperation::inspect;
    // Still empty when none of the four names matched, which includes a missing "operation".
    if (!operation) return base::fail("operation is read, enable, disable or inspect");
    auto error = request.json.find("error");
    // A text under "error" makes the operation fail with it. Without "error", or with a value that
    // is not a text, the failure is cleared again.
    login_entry_->set_failure(*operation, error != request.json.end() && error->is_string()
                                              ? std::optional<std::string>(error->get<std::string>())
                                              : std::nullopt);
    write(request.done);
    return base::ok();
}

base::Status DriverSession::set_monitors(const Request& request) {
    auto monitors = monitors_from(request.json.value("monitors", base::Json::array()));
    if (!monitors) return base::fail(monitors.error());
    // The desktop gets the new monitors before the event is sent, so a handler that asks for them
    // sees the new layout.
    harness_->desktop().set_monitors(std::move(*monitors));
    // The program hears of it as from a real desktop's display listener.
    if (auto app = harness_->app()) {
        if (auto event = system_integration::system_event_named("display_change")) {
            system_integration::inject_system_event(*app, *event);
        }
    }
    return settle_and_done(request);
}

base::Status DriverSession::move_window(const Request& request) {
    // A missing coordinate means 0, not the window's present one, so a client should send both.
    harness_->desktop().user_move(request.text("window", ""),
                                  shell::PhysicalPosition{request.json.value("x", 0), request.json.value("y", 0)});
    return settle_and_done(request);
}

base::Status DriverSession::resize_window(const Request& request) {
    // The unsigned defaults make `value` read the members as unsigned numbers. A missing width or
    // height becomes 0.
    harness_->desktop().user_resize(request.text("window", ""), shell::PhysicalSize{request.json.value("width", 0u),
                                                                                   request.json.value("height", 0u)});
    return settle_and_done(request);
}

base::Status DriverSession::focus_window(const Request& request) {
    harness_->desktop().user_focus(request.text("window", ""));
    return settle_and_done(request);
}

base::Status DriverSession::focus_other_program(const Request& request) {
    std::optional<shell::PhysicalRect> bounds;
    // "x" alone decides whether bounds were given. Without it the other three are ignored and the
    // other program takes focus with no bounds.
    if (request.json.contains("x")) {
        const auto& j = request.json;
        for (const char* key : {"x", "y", "width", "height"}) {
            // `contains` must come first: `j` is constant, and `[]` on a constant object requires
            // the key to exist.
            if (!j.contains(key) || !j[key].is_number_integer()) {
                return base::fail(std::string("focus_other_program needs whole numbers x, y, width and height"));
            }
        }
        // Compared as signed 64-bit values, before the unsigned reads below; there -5 would turn
        // into 4294967291 and look positive.
        if (j["width"].get<std::int64_t>() <= 0 || j["height"].get<std::int64_t>() <= 0) {
            return base::fail(std::string("focus_other_program needs a positive width and height"));
        }
        bounds = shell::PhysicalRect{{j.value("x", 0), j.value("y", 0)}, {j.value("width", 0u), j.value("height", 0u)}};
    }
    harness_->desktop().focus_other_program(bounds);
    return settle_and_done(request);
}

base::Status DriverSession::close_window(const Request& request) {
    harness_->desktop().user_close(request.text("window", ""));
    return settle_and_done(request);
}

base::Status DriverSession::set_window_state(const Request& request) {
    const auto label = request.text("window", "");
    // Checked first so that a wrong label is reported as an error and not as a state change that
    // went well.
    if (!harness_->desktop().window_snapshot(label)) return base::fail("no window `" + label + "`");
    auto state = window_state_named(request.text("state", ""));
    if (!state) return base::fail(state.error());
    harness_->desktop().user_set_state(label, **state);
    return settle_and_done(request);
}

// Reads and checks the whole request before it touches the desktop, so a refused request leaves
// the cursor and the buttons as they were.
base::Status DriverSession::pointer(const Request& request) {
    auto x = integer_member(request.json, "x");
    auto y = integer_member(request.json, "y");
    if (!x || !y) return base::fail("\"x\" and \"y\" must be integers (physical pixels)");
    // Each request gives the full set of held buttons, and leaving out "buttons" releases them
    // all. A drag therefore has to repeat ["left"] in each step.
    platform::PointerButtons pressed;
    if (auto buttons = request.json.find("buttons"); buttons != request.json.end() && !buttons->is_null()) {
        if (!buttons->is_array()) return base::fail("\"buttons\" must be a list of left, right and middle");
        for (const auto& button : *buttons) {
            const auto name = button.is_string() ? button.get<std::string>() : std::string();
            if (name == "left") pressed.left = true;
            else if (name == "right") pressed.right = true;
            else if (name == "middle") pressed.middle = true;
            else return base::fail("\"buttons\" must be a list of left, right and middle");
        }
    }
    // Unlike the buttons, this setting carries over: when "swapped" is left out, the value set
    // before stays.
    bool swapped = harness_->pointer().buttons_swapped();
    if (auto given = request.json.find("swapped"); given != request.json.end()) {
        if (!given->is_boolean()) return base::fail("\"swapped\" must be true or false");
        swapped = given->get<bool>();
    }
    // Clamps to the 32-bit range because a plain cast would wrap: 3000000000 becomes 2147483647,
    // not a negative position.
    const shell::PhysicalPosition at{static_cast<std::int32_t>(std::clamp<std::int64_t>(*x, INT32_MIN, INT32_MAX)),
                                     static_cast<std::int32_t>(std::clamp<std::int64_t>(*y, INT32_MIN, INT32_MAX))};
    harness_->desktop().set_cursor_position(at);
    harness_->pointer().set(pressed, swapped);
    harness_->settle();
    // Looked up after settling, so the answer reflects windows the program moved, showed or hid in
    // response to the pointer.
    auto under = harness_->desktop().window_at(at);
    write(base::Json{{"type", "pointer"}, {"window", under ? base::Json(*under) : base::Json(nullptr)}});
    write(request.done);
    return base::ok();
}

base::Status DriverSession::opener_calls(const Request&) {
    write(base::Json{{"type", "opener_calls"}, {"calls", harness_->desktop().opener_calls()}});
    return base::ok();
}

base::Status DriverSession::idle_time(const Request& request) {
    auto ms = request.json.find("ms");
    // A missing "ms" and null both mean that no idle time is known, which is not the same as 0, a
    // user active just now.
    if (ms == request.json.end() || ms->is_null()) {
        harness_->idle().set(std::nullopt);
    } else if (ms->is_number_unsigned()) {
        harness_->idle().set(ms->get<std::uint64_t>());
    } else {
        return base::fail("\"ms\" must be a whole number of milliseconds, or null");
    }
    write(request.done);
    return base::ok();
}

base::Status DriverSession::set_wall_clock(const Request& request) {
    // Required, with no default. Negative values pass and mean times before 1970.
    auto ms = integer_member(request.json, "unixMs");
    if (!ms) return base::fail(ms.error());
    harness_->clock().set_wall_time(runtime::WallTime(std::chrono::milliseconds(*ms)));
    return settle_and_done(request);
}

base::Status DriverSession::folders(const Request&) {
    write(base::Json{{"type", "folders"},
                     {"data", path_or_null(platform::roaming_data_dir())},
                     {"cache", path_or_null(platform::local_data_dir())},
                     {"config", path_or_null(platform::user_config_dir())},
                     {"resource", path_or_null(platform::resource_dir())}});
    return base::ok();
}

base::Status DriverSession::dialog_answer(const Request& request) {
    shell::headless::DialogAnswer answer;
    // Null and a missing member both leave the paths unset, while an empty list is set as an empty
    // list.
    if (auto paths = request.json.find("paths"); paths != request.json.end() && !paths->is_null()) {
        if (!paths->is_array()) return base::fail("\"paths\" must be a list of texts or null");
        std::vector<std::string> list;
        for (const auto& path : *paths) {
            if (!path.is_string()) return base::fail("\"paths\" must be a list of texts or null");
            list.push_back(path.get<std::string>());
        }
        answer.paths = std::move(list);
    }
    if (auto button = request.json.find("button"); button != request.json.end() && !button->is_null()) {
        if (!button->is_string()) return base::fail("\"button\" must be a text");
        answer.button = button->get<std::string>();
    }
    // Queued only after both members were checked, so a refused request leaves no half-filled
    // answer behind.
    harness_->dialogs().queue_answer(std::move(answer));
    write(request.done);
    return base::ok();
}

base::Status DriverSession::dialogs(const Request&) {
    base::Json list = base::Json::array();
    for (const auto& shown : harness_->dialogs().shown()) {
        // These keys are present for each kind of dialog, with null where nothing was given.
        // "multiple", "directory" and "message" appear only for the kinds they belong to.
        base::Json entry{
            {"kind", shown.kind},
            {"title", shown.title ? base::Json(*shown.title) : base::Json(nullptr)},
            {"suggestedName", shown.suggested_name ? base::Json(*shown.suggested_name) : base::Json(nullptr)},
            {"folder", shown.folder ? base::Json(*shown.folder) : base::Json(nullptr)},
            {"owner", shown.owner ? base::Json(*shown.owner) : base::Json(nullptr)}};
        if (shown.kind == "open") {
            entry["multiple"] = shown.multiple;
            entry["directory"] = shown.directory;
        }
        if (shown.kind == "message") entry["message"] = shown.message;
        list.push_back(std::move(entry));
    }
    write(base::Json{{"type", "dialogs"}, {"dialogs", list}});
    return base::ok();
}

base::Status DriverSession::set_endpoints(const Request& request) {
    auto app = harness_->app();
    // The state is null both when no application was built and when it holds no endpoints.
    auto state = app ? app->try_state<context::ServiceEndpointsState>() : nullptr;
    if (!state) return base::fail("the program keeps no endpoints");
    // Builds a new set from the current one. Without "endpoints" an empty object is passed, so a
    // request can change the CA file alone.
    auto endpoints = context::with_endpoints(state->current(),
                                             request.json.value("endpoints", base::Json::object()));
    if (!endpoints) return base::fail(endpoints.error());
    // Three cases: a missing "caFile" keeps the present one, null removes it and a path replaces
    // it.
    if (auto ca = request.json.find("caFile"); ca != request.json.end()) {
        if (ca->is_null()) {
            endpoints->ca_file.reset();
        } else {
            if (!ca->is_string()) return base::fail("\"caFile\" must be a path or null");
            std::error_code error;
            const std::filesystem::path path(ca->get<std::string>());
            // The overload with an error code returns false when the file can't be examined. The
            // other overload would throw an exception that `handle_line` doesn't catch.
            if (!path.is_absolute() || !std::filesystem::is_regular_file(path, error)) {
                return base::fail("\"caFile\" must name an existing file by its absolute path");
            }
            endpoints->ca_file = path;
        }
    }
    // Put in place in one step after all checks, so a request that fails on "caFile" leaves the
    // endpoints unchanged too.
    state->replace(std::move(*endpoints));
    write(request.done);
    return base::ok();
}

base::Status DriverSession::set_location(const Request& request) {
    const auto access_name = request.text("access", "");
    // Has no initial value: each branch below either sets it or returns, so a new branch must do
    // the same. "access" is therefore required in each request.
    platform::LocationAccess access;
    if (access_name == "allowed") access = platform::LocationAccess::allowed;
    else if (access_name == "denied") access = platform::LocationAccess::denied;
    else if (access_name == "unspecified") access = platform::LocationAccess::unspecified;
    else return base::fail("\"access\" is allowed, denied or unspecified");
    std::optional<platform::GeoPosition> position;
    if (auto given = request.json.find("position"); given != request.json.end() && !given->is_null()) {
        if (!given->is_object()) return base::fail("\"position\" must be a map or null");
        auto latitude = number_member(*given, "latitude");
        auto longitude = number_member(*given, "longitude");
        auto accuracy = number_member(*given, "accuracy");
        auto timestamp = number_member(*given, "timestamp");
        // Reports the first member that is missing or not a number, in this order. All four are
        // needed, and their ranges are not checked.
        for (const auto* read : {&latitude, &longitude, &accuracy, &timestamp}) {
            if (!*read) return base::fail("position: " + read->error());
        }
        position = platform::GeoPosition{*latitude, *longitude, *accuracy, *timestamp};
    }
    // Access and position are set together, so leaving out "position" passes an empty one and
    // doesn't keep the last. A position may also accompany "denied".
    harness_->location().set(access, position);
    write(request.done);
    return base::ok();
}

}  // namespace driver
