#include "driver/protocol.hpp"

#include "system/launch_at_login.hpp"
#include "app/startup.hpp"
#include "platform/login_entry.hpp"
#include "system/system_events.hpp"

namespace driver {
namespace {

base::Json window_json(const shell::headless::WindowSnapshot& w) {
    base::Json out = base::Json::object();
    out["label"] = w.label;
    out["url"] = w.url;
    out["title"] = w.title;
    out["visible"] = w.visible;
    out["focused"] = w.focused;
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
    return out;
}

base::Json menu_json(const std::vector<shell::TrayMenuItem>& items) {
    base::Json out = base::Json::array();
    for (const auto& item : items) {
        base::Json entry = base::Json::object();
        entry["id"] = item.id;
        entry["text"] = item.text;
        entry["enabled"] = item.enabled;
        if (item.checked) entry["checked"] = *item.checked;
        if (!item.submenu.empty()) entry["submenu"] = menu_json(item.submenu);
        out.push_back(std::move(entry));
    }
    return out;
}

// [{"x","y","width","height","workArea":{...},"scale"}], the first is the primary.
base::Result<std::vector<shell::Monitor>> monitors_from(const base::Json& list) {
    if (!list.is_array() || list.empty()) return base::fail("\"monitors\" must be a non-empty list");
    std::vector<shell::Monitor> monitors;
    try {
        for (const auto& item : list) {
            auto rect = [](const base::Json& r) {
                return shell::PhysicalRect{{r.at("x").get<std::int32_t>(), r.at("y").get<std::int32_t>()},
                                           {r.at("width").get<std::uint32_t>(), r.at("height").get<std::uint32_t>()}};
            };
            shell::Monitor monitor;
            monitor.name = item.value("name", "HEADLESS-" + std::to_string(monitors.size() + 1));
            monitor.bounds = rect(item);
            monitor.work_area = item.contains("workArea") ? rect(item.at("workArea")) : monitor.bounds;
            monitor.scale_factor = item.value("scale", 1.0);
            monitors.push_back(monitor);
        }
    } catch (const nlohmann::json::exception& error) {
        return base::fail(std::string("bad monitor: ") + error.what());
    }
    return monitors;
}

base::Json parse_or_text(const std::string& text) {
    auto parsed = base::parse_json(text);
    return parsed ? *parsed : base::Json(text);
}

}  // namespace

base::Result<std::unique_ptr<DriverSession>> DriverSession::create(const std::vector<std::string>& args,
                                                                   WriteLine write_line) {
    HarnessOptions options;
    std::vector<std::pair<std::string, std::string>> failing_windows;
    std::optional<std::string> failing_tray;
    std::size_t i = 0;
    for (; i < args.size() && args[i] != "--"; ++i) {
        const auto& flag = args[i];
        auto value = [&]() -> base::Result<std::string> {
            if (i + 1 >= args.size()) return base::fail("missing value after " + flag);
            return args[++i];
        };
        if (flag == "--fail-window") {
            auto spec = value();
            if (!spec) return base::fail(spec.error());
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
            options.build_context = [text = *error]() -> base::Result<context::AppContext> { return base::fail(text); };
        } else {
            return base::fail("unknown driver option " + flag);
        }
    }
    options.args = {"pembly-nook"};
    if (i < args.size()) options.args.insert(options.args.end(), args.begin() + static_cast<long>(i) + 1, args.end());
    options.prepare = [failing_windows, failing_tray, write_line](shell::headless::HeadlessBackend& desktop) {
        for (const auto& [label, error] : failing_windows) desktop.fail_window_creation(label, error);
        if (failing_tray) desktop.fail_tray_creation(*failing_tray);
        desktop.set_delivery_observer([write_line](const shell::headless::PageDelivery& delivery) {
            base::Json line = base::Json::object();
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
            write_line(line.dump());
        });
    };
    // The simulated desktop keeps its login entry in memory: a driver run never touches
    // the user's autostart folder, and tests can make the entry fail.
    auto login_entry = std::make_shared<platform::MemoryLoginEntryStore>();
    auto installed = options.on_app_built;
    options.on_app_built = [login_entry, installed](const shell::App& app) {
        system_integration::set_login_entry_store(app, login_entry);
        if (installed) installed(app);
    };
    auto session = std::unique_ptr<DriverSession>(new DriverSession(std::move(options), std::move(write_line)));
    session->login_entry_ = login_entry;
    session->harness_->start();
    session->write(base::Json{{"type", "ready"}});
    session->report_exit_if_ended();
    return session;
}

DriverSession::DriverSession(HarnessOptions options, WriteLine write_line)
    : write_line_(std::move(write_line)), harness_(std::make_unique<Harness>(std::move(options))) {}

void DriverSession::write(const base::Json& message) {
    write_line_(message.dump(-1, ' ', false, base::Json::error_handler_t::replace));
}

void DriverSession::report_exit_if_ended() {
    if (exit_reported_) return;
    if (auto code = harness_->exit_code()) {
        exit_reported_ = true;
        write(base::Json{{"type", "exit"}, {"code", *code}});
    }
}

Continue DriverSession::handle_line(const std::string& line) {
    auto parsed = base::parse_json(line);
    if (!parsed || !parsed->is_object() || !(*parsed)["op"].is_string()) {
        write(base::Json{{"type", "error"}, {"message", "each line must be a JSON object with an \"op\" string"}});
        return Continue::Go;
    }
    const auto& request = *parsed;
    const std::string op = request["op"].get<std::string>();
    base::Json done = base::Json{{"type", "done"}, {"op", op}};
    if (request.contains("id")) done["id"] = request["id"];
    auto text = [&](const char* key, const char* fallback) {
        auto found = request.find(key);
        return found != request.end() && found->is_string() ? found->get<std::string>() : std::string(fallback);
    };

    if (harness_->exit_code() && op != "windows" && op != "tray" && op != "deliveries") {
        write(base::Json{{"type", "error"}, {"op", op}, {"message", "the program has ended"}});
        return Continue::Stop;
    }
    if (op == "invoke") {
        auto reply = harness_->invoke(text("window", "main"), text("cmd", ""),
                                      request.contains("args") ? request["args"] : base::Json::object());
        base::Json out = base::Json{{"type", "reply"}};
        if (request.contains("id")) out["id"] = request["id"];
        out[reply.ok ? "ok" : "err"] = reply.value;
        write(out);
    } else if (op == "advance") {
        auto ms = request.value("ms", std::int64_t{0});
        if (ms < 0) {
            write(base::Json{{"type", "error"}, {"op", op}, {"message", "\"ms\" must not be negative"}});
            return Continue::Go;
        }
        harness_->advance(runtime::Duration(ms));
        write(done);
    } else if (op == "exit_request") {
        harness_->request_exit(request.value("code", 0));
        write(done);
    } else if (op == "platform_exit_request") {
        harness_->desktop().platform_exit_request(request.value("code", 0));
        harness_->settle();
        write(done);
    } else if (op == "second_launch") {
        std::vector<std::string> args{"pembly-nook"};
        if (request.contains("args") && request["args"].is_array()) {
            for (const auto& arg : request["args"]) {
                if (arg.is_string()) args.push_back(arg.get<std::string>());
            }
        }
        harness_->second_launch(std::move(args), text("cwd", "/"));
        write(done);
    } else if (op == "windows") {
        base::Json list = base::Json::array();
        for (const auto& window : harness_->desktop().window_snapshots()) list.push_back(window_json(window));
        write(base::Json{{"type", "windows"}, {"windows", list}});
    } else if (op == "tray") {
        auto tray = harness_->desktop().tray_snapshot();
        base::Json out = base::Json{{"type", "tray"}};
        out["tray"] = tray ? base::Json{{"id", tray->id}, {"tooltip", tray->tooltip}, {"menu", menu_json(tray->menu)}}
                           : base::Json(nullptr);
        write(out);
    } else if (op == "tray_click") {
        harness_->desktop().tray_click(text("item", ""));
        harness_->settle();
        write(done);
    } else if (op == "system_event") {
        auto event = system_integration::system_event_named(text("event", ""));
        auto app = harness_->app();
        if (!event || !app) {
            write(base::Json{{"type", "error"}, {"op", op}, {"message", "unknown system event"}});
            return Continue::Go;
        }
        system_integration::inject_system_event(*app, *event);
        harness_->settle();
        write(done);
    } else if (op == "login_entry") {
        auto entry = login_entry_->entry();
        base::Json out = base::Json{{"type", "login_entry"}};
        out["entry"] = entry ? base::Json{{"command", entry->command}, {"approved", entry->approved}} : base::Json(nullptr);
        write(out);
    } else if (op == "login_entry_failure") {
        using Operation = platform::MemoryLoginEntryStore::Operation;
        const std::string which = text("operation", "");
        std::optional<Operation> operation;
        if (which == "read") operation = Operation::read;
        if (which == "enable") operation = Operation::enable;
        if (which == "disable") operation = Operation::disable;
        if (which == "inspect") operation = Operation::inspect;
        if (!operation) {
            write(base::Json{{"type", "error"}, {"op", op}, {"message", "operation is read, enable, disable or inspect"}});
            return Continue::Go;
        }
        auto error = request.find("error");
        login_entry_->set_failure(*operation, error != request.end() && error->is_string()
                                                  ? std::optional<std::string>(error->get<std::string>())
                                                  : std::nullopt);
        write(done);
    } else if (op == "set_monitors") {
        auto monitors = monitors_from(request.value("monitors", base::Json::array()));
        if (!monitors) {
            write(base::Json{{"type", "error"}, {"op", op}, {"message", monitors.error()}});
            return Continue::Go;
        }
        harness_->desktop().set_monitors(std::move(*monitors));
        harness_->settle();
        write(done);
    } else if (op == "move_window") {
        harness_->desktop().user_move(text("window", ""), shell::PhysicalPosition{request.value("x", 0), request.value("y", 0)});
        harness_->settle();
        write(done);
    } else if (op == "resize_window") {
        harness_->desktop().user_resize(text("window", ""), shell::PhysicalSize{request.value("width", 0u), request.value("height", 0u)});
        harness_->settle();
        write(done);
    } else if (op == "focus_window") {
        harness_->desktop().user_focus(text("window", ""));
        harness_->settle();
        write(done);
    } else if (op == "close_window") {
        harness_->desktop().user_close(text("window", ""));
        harness_->settle();
        write(done);
    } else {
        write(base::Json{{"type", "error"}, {"op", op}, {"message", "unknown op"}});
    }
    report_exit_if_ended();
    return Continue::Go;
}

int DriverSession::finish() {
    report_exit_if_ended();
    if (auto code = harness_->exit_code()) return *code;
    harness_.reset();
    return 0;
}

}  // namespace driver
