/*
 * Puts an application together and carries traffic between a desktop backend, page commands,
 * plugins and the task runtime. AppBuilder gathers handlers in one AppInner, build turns it into
 * shared state and connects the backend's callbacks, and App values are handles on that state. run
 * makes the configured windows, then queues the ready event and setup; a page call, window event
 * or second launch that comes earlier runs them first through finish_start_up. Windows, states,
 * resources and the tray each have their own mutex, while configuration and handlers have none, so
 * they must be in place before the loop delivers events.
 */
#include "shell/app.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/log.hpp"
#include "base/start_trace.hpp"
#include "runtime/runtime.hpp"
#include "shell/backend.hpp"
#include "shell/command_call.hpp"

namespace shell {

// Fields without a mutex or an atomic are written by the builder, by build and at the start of
// run, and read without a lock afterwards. Changing one while the loop runs would be a data race.
struct AppInner {
    AppConfig config;
    std::shared_ptr<Backend> backend;
    std::shared_ptr<runtime::Runtime> runtime;

    SecondInstanceHandler on_second_instance;
    std::vector<std::string> login_args;
    std::map<std::string, BuiltinCommand, std::less<>> builtins;
    SetupHook setup;
    InvokeHandler invoke;
    RunEventHandler on_run_event;

    // Guards both the window list and the handler map. It is not recursive, so it is released
    // before handlers or the backend's window calls run, as those may come back into App.
    mutable std::mutex windows_mutex;
    std::vector<Window> windows;  // creation order: events reach windows in this order
    // Keyed by label rather than by window, so a handler can be registered before its window
    // exists and stays registered after that window is destroyed.
    std::map<std::string, std::vector<WindowEventHandler>, std::less<>> window_handlers;

    mutable std::mutex states_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;

    // The type is kept beside the erased pointer so that a lookup under a different type finds
    // nothing instead of leading to a wrong cast.
    struct Resource {
        std::type_index type;
        std::shared_ptr<void> value;
    };
    mutable std::mutex resources_mutex;
    // One counter serves all labels: if two windows add a resource each, they get 1 and 2, not 1
    // and 1.
    std::uint32_t next_rid = 1;
    std::map<std::string, std::map<std::uint32_t, Resource>, std::less<>> resources;

    std::atomic<bool> restart{false};
    // Set while the configured windows exist but the ready event and setup have not run.
    std::atomic<bool> start_up_pending{false};

    mutable std::mutex tray_mutex;
    std::optional<Tray> tray;
};

namespace {

// The reply body has to be JSON, so the message goes through the serializer, which quotes and
// escapes whatever the page put in the name. The fallback literal carries its own quotes for the
// same reason.
Reply not_found(const std::string& name) {
    auto text = base::to_compact_json(base::Json("Command " + name + " not found"));
    return Reply{false, text.value_or("\"Command not found\"")};
}

// The ready event, then the setup hook; once, whichever comes first: its own turn of the
// loop, or anything that reaches the application from the desktop or a page, which must
// find it set up as it always has.
void finish_start_up(const std::shared_ptr<AppInner>& inner) {
    // Testing and clearing the flag is one atomic step, done before the hooks run. A hook that
    // leads back here therefore returns at once instead of starting setup again. The flag is also
    // false while the windows are still being made, so a call at that time does nothing.
    if (!inner->start_up_pending.exchange(false)) return;
    App self(inner);
    base::trace_start("setup started");
    if (inner->on_run_event) {
        RunEvent ready(RunEventKind::Ready, 0);
        inner->on_run_event(self, ready);
    }
    if (inner->setup) {
        // This function returns nothing, so a setup error is logged and becomes exit code 1.
        if (auto status = inner->setup(self); !status) {
            base::log_raw("Failed to setup app: " + status.error());
            inner->backend->quit(1);
        }
    }
    base::trace_start("setup done");
}

Reply not_available(const std::string& key) {
    auto text = base::to_compact_json(base::Json(key + " is not available on this desktop"));
    return Reply{false, text.value_or("\"not available on this desktop\"")};
}

}  // namespace

// ---- App -------------------------------------------------------------------

const AppConfig& App::config() const { return inner_->config; }
// Both accessors lend objects owned by the shared state; the reference must not outlive the last
// handle on it.
runtime::Runtime& App::runtime() const { return *inner_->runtime; }
Backend& App::backend() const { return *inner_->backend; }

// The configured windows are made first; the ready event and setup follow on a later
// turn of the loop (see finish_start_up).
int App::run(RunEventHandler on_run_event) {
    inner_->on_run_event = std::move(on_run_event);
    App self = *this;
    return inner_->backend->run([self]() mutable {
        base::trace_start("loop started");
        if (!self.inner_->config.default_icon_rgba.empty()) {
            self.inner_->backend->set_default_icon(self.inner_->config.default_icon_rgba);
        }
        // The first window that fails ends the start: later ones are not tried, and because the
        // flag below is never raised, neither the ready event nor setup runs.
        for (const auto& description : self.inner_->config.windows) {
            if (auto created = self.create_window(description); !created) {
                base::log_raw("Failed to setup app: " + created.error());
                self.inner_->backend->quit(1);
                return;
            }
        }
        // The windows' pages have started loading, and their web process only starts once
        // the loop has taken the engine's replies: setup waits behind them, so that the
        // process comes up while setup runs instead of after it.
        self.inner_->start_up_pending = true;
        // The flag is raised before this post, since finish_start_up would otherwise return
        // without doing anything. If a page call gets there first, it runs setup and this queued
        // call finds the flag already cleared.
        self.inner_->backend->post_after_pending_work([inner = self.inner_] { finish_start_up(inner); });
    });
}

base::Result<Window> App::create_window(const WindowDescription& description) const {
    {
        std::lock_guard guard(inner_->windows_mutex);
        for (const auto& window : inner_->windows) {
            if (window.label() == description.label) {
                return base::fail("a window with the label `" + description.label + "` already exists");
            }
        }
    }
    // Called without the lock: if the backend reports a window event during creation, the event
    // callback takes windows_mutex itself and would deadlock.
    auto native = inner_->backend->create_window(description);
    if (!native) return base::fail(native.error());
    Window window(description.label, std::move(*native));
    std::lock_guard guard(inner_->windows_mutex);
    inner_->windows.push_back(window);
    return window;
}

std::optional<Window> App::get_window(std::string_view label) const {
    std::lock_guard guard(inner_->windows_mutex);
    for (const auto& window : inner_->windows) {
        if (window.label() == label) return window;
    }
    return std::nullopt;
}

// Returns a copy, so emit can deliver to windows without holding the lock while the list changes
// underneath.
std::vector<Window> App::windows() const {
    std::lock_guard guard(inner_->windows_mutex);
    return inner_->windows;
}

void App::on_window_event(const std::string& label, WindowEventHandler handler) const {
    std::lock_guard guard(inner_->windows_mutex);
    inner_->window_handlers[label].push_back(std::move(handler));
}

// The payload is serialized once and the same text goes to the windows in creation order. Delivery
// stops at the first failure: with three windows and an error on the second, the first has the
// event and the third does not.
base::Status App::emit(std::string_view event, const base::Json& payload) const {
    auto text = base::to_compact_json(payload);
    if (!text) return base::fail(text.error());
    for (const auto& window : windows()) {
        if (auto sent = window.native().deliver_event(std::string(event), *text); !sent) return sent;
    }
    return base::ok();
}

base::Status App::emit_to(std::string_view label, std::string_view event, const base::Json& payload) const {
    auto text = base::to_compact_json(payload);
    if (!text) return base::fail(text.error());
    // A window that does not exist receives nothing; that is not an error.
    auto window = get_window(label);
    if (!window) return base::ok();
    return window->native().deliver_event(std::string(event), *text);
}

base::Status App::send_channel_message(std::string_view label, std::uint64_t channel,
                                       const base::Json& message) const {
    auto text = base::to_compact_json(message);
    if (!text) return base::fail(text.error());
    auto window = get_window(label);
    // Unlike emit_to, a missing window is an error here, so the sender learns that its channel has
    // no receiver.
    if (!window) return base::fail("the window `" + std::string(label) + "` does not exist");
    return window->native().deliver_channel_message(channel, *text);
}

bool App::run_on_main_thread(std::function<void()> task) const {
    if (!inner_->backend->post(std::move(task))) return false;
    return true;
}

bool App::on_main_thread() const { return inner_->backend->on_main_thread(); }

// Takes two hops: the timer hands the job to a runtime worker, which posts the step to the main
// loop. Each hop holds a weak handle, because the shared state owns the runtime and a strong one
// in a waiting timer would keep the application alive. Cancelling the id stops the timer but does
// not take back a step already posted.
runtime::TimerId App::after_on_main(runtime::Duration delay, std::function<void(App&)> step) const {
    WeakApp weak(*this);
    return inner_->runtime->after(delay, [weak, step = std::move(step)]() mutable {
        auto strong = weak.lock();
        if (!strong) return;
        strong.run_on_main_thread([weak, step = std::move(step)]() mutable {
            if (auto live = weak.lock()) step(live);
        });
    });
}

// On the main thread the step has finished when this returns. From another thread it is queued and
// may run later, or not at all if the loop no longer accepts work, so callers must not rely on its
// effects.
void App::on_main(std::function<void(App&)> step) const {
    if (on_main_thread()) {
        App self = *this;
        return step(self);
    }
    (void)run_on_main_thread([self = *this, step = std::move(step)]() mutable { step(self); });
}

// Posted even from the main thread, so the current turn finishes first. With code 3 the handler
// sees ExitRequested with 3 and may prevent it; otherwise it sees Exit with 3 and the backend
// quits with 3.
void App::request_exit(int code) const {
    App self = *this;
    bool posted = inner_->backend->post([self, code]() mutable {
        RunEvent event(RunEventKind::ExitRequested, code);
        if (self.inner_->on_run_event) self.inner_->on_run_event(self, event);
        if (!event.exit_prevented()) {
            RunEvent exiting(RunEventKind::Exit, code);
            if (self.inner_->on_run_event) self.inner_->on_run_event(self, exiting);
            self.inner_->backend->quit(code);
        }
    });
    if (!posted) base::log_line("startup", "exit request arrived after the event loop ended");
}

void App::request_restart() const {
    // Set before the exit is posted, so a handler for the exit events already sees
    // restart_requested() return true.
    inner_->restart = true;
    request_exit(0);
}

bool App::restart_requested() const { return inner_->restart.load(); }

void App::deliver_second_instance(std::vector<std::string> args, std::string cwd) const {
    App self = *this;
    inner_->backend->post([self, args = std::move(args), cwd = std::move(cwd)]() mutable {
        finish_start_up(self.inner_);
        if (self.inner_->on_second_instance) {
            self.inner_->on_second_instance(self, std::move(args), std::move(cwd));
        }
    });
}

const std::vector<std::string>& App::launch_at_login_args() const { return inner_->login_args; }

void App::handle_page_invoke(const std::string& label, std::string name, base::Json payload,
                             ReplyChannel reply) const {
    // The call gets a copy of the reply handle; the one kept here answers when the call is refused
    // or unknown.
    CommandCall call{std::move(name), *this, label, Payload(std::move(payload)), reply};
    if (call.name.starts_with("plugin:")) {
        // A refused call never reaches the built-in.
        if (inner_->config.authorize_builtin) {
            // Permission is checked before the lookup, so a refusal reads the same whether or not
            // the command exists.
            if (auto allowed = inner_->config.authorize_builtin(call.name, label); !allowed) {
                auto text = base::to_compact_json(base::Json(allowed.error()));
                reply.send(Reply{false, text.value_or("\"not allowed\"")});
                return;
            }
        }
        auto found = inner_->builtins.find(call.name);
        if (found == inner_->builtins.end()) {
            // A command the permissions grant but this desktop has no counterpart for
            // says so, instead of claiming the command does not exist.
            reply.send(inner_->config.authorize_builtin ? not_available(call.name) : not_found(call.name));
            return;
        }
        found->second(std::move(call));
        return;
    }
    // The call is moved into the handler below, so its name must be saved first for the not-found
    // reply.
    const std::string name_copy = call.name;
    bool handled = inner_->invoke ? inner_->invoke(std::move(call)) : false;
    // The dispatcher released its handle without answering: answer for it.
    if (!handled) reply.send(not_found(name_copy));
}

base::Result<Tray> App::create_tray(const TrayDescription& description, TrayHandlers handlers) const {
    // Held across the backend call so that two callers cannot both find the slot empty and create
    // an icon. Nothing that runs on this thread during creation may call tray(). A failed creation
    // leaves the slot empty for another try.
    std::lock_guard guard(inner_->tray_mutex);
    if (inner_->tray) return base::fail("the tray icon already exists");
    auto native = inner_->backend->create_tray(description, std::move(handlers));
    if (!native) return base::fail(native.error());
    inner_->tray = Tray(std::move(*native));
    return *inner_->tray;
}

std::optional<Tray> App::tray() const {
    std::lock_guard guard(inner_->tray_mutex);
    return inner_->tray;
}

std::shared_ptr<void> App::emplace_erased(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard guard(inner_->states_mutex);
    // emplace does not replace: a second value of the same type is ignored and the caller gets the
    // first one back.
    return inner_->states.emplace(type, std::move(value)).first->second;
}

std::shared_ptr<void> App::find_erased(std::type_index type) const {
    std::lock_guard guard(inner_->states_mutex);
    auto found = inner_->states.find(type);
    return found == inner_->states.end() ? nullptr : found->second;
}

std::uint32_t App::add_resource_erased(std::string_view label, std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard guard(inner_->resources_mutex);
    const std::uint32_t rid = inner_->next_rid++;
    auto& table = inner_->resources[std::string(label)];
    table.emplace(rid, AppInner::Resource{type, std::move(value)});
    return rid;
}

std::shared_ptr<void> App::find_resource_erased(std::string_view label, std::uint32_t rid, std::type_index type) const {
    std::lock_guard guard(inner_->resources_mutex);
    auto table = inner_->resources.find(label);
    if (table == inner_->resources.end()) return nullptr;
    auto found = table->second.find(rid);
    // An unknown label, an unknown id and a type mismatch all give null. The id must be asked for
    // under the label that added it.
    if (found == table->second.end() || found->second.type != type) return nullptr;
    return found->second.value;
}

bool App::close_resource(std::string_view label, std::uint32_t rid) const {
    std::lock_guard guard(inner_->resources_mutex);
    auto table = inner_->resources.find(label);
    // Drops the table's share only; whoever already fetched the value keeps it alive. If this was
    // the last share, the destructor runs under resources_mutex and must not call the resource
    // methods.
    return table != inner_->resources.end() && table->second.erase(rid) > 0;
}

// ---- AppBuilder ------------------------------------------------------------

AppBuilder::AppBuilder() : pending_(std::make_unique<AppInner>()) {}
// Defaulted here, where AppInner is a complete type, as deleting it through the unique_ptr
// requires.
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

// Like the other setters, writes straight into pending_, so it must come before a successful
// build, which leaves that pointer null. A second call replaces the handler.
AppBuilder& AppBuilder::single_instance(SecondInstanceHandler handler) {
    pending_->on_second_instance = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::launch_at_login(std::vector<std::string> args) {
    pending_->login_args = std::move(args);
    return *this;
}

AppBuilder& AppBuilder::plugin(Plugin plugin) {
    for (auto& [command, handler] : plugin.commands) {
        // This is the full name a page sends: command "b" of plugin "a" is stored as "plugin:a|b".
        // Registering the same pair again replaces the earlier handler.
        pending_->builtins["plugin:" + plugin.name + "|" + command] = std::move(handler);
    }
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    pending_->setup = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
    pending_->invoke = std::move(handler);
    return *this;
}

base::Result<App> AppBuilder::build(AppConfig config, std::shared_ptr<Backend> backend,
                                    std::shared_ptr<runtime::Runtime> runtime) {
    // The checks come before anything is moved into pending_, so a build refused for a missing
    // backend or runtime leaves the builder usable.
    if (!pending_) return base::fail("the application builder was already used");
    if (!backend) return base::fail("no desktop backend");
    if (!runtime) return base::fail("no task runtime");
    pending_->config = std::move(config);
    pending_->backend = std::move(backend);
    pending_->runtime = std::move(runtime);
    auto inner = std::shared_ptr<AppInner>(pending_.release());
    App app(inner);
    // The shared state owns the backend and the backend is given these callbacks, so strong
    // pointers in them would form a cycle that is never freed.
    std::weak_ptr<AppInner> weak = inner;
    BackendCallbacks callbacks;
    callbacks.on_invoke = [weak](const std::string& label, std::string name, base::Json payload,
                                 Responder responder) {
        if (auto strong = weak.lock()) {
            finish_start_up(strong);
            App(strong).handle_page_invoke(label, std::move(name), std::move(payload),
                                           ReplyChannel(std::move(responder)));
        }
    };
    callbacks.on_window_event = [weak](const std::string& label, const WindowEvent& event) {
        auto strong = weak.lock();
        if (!strong) return;
        finish_start_up(strong);
        // Handlers run from a copy made under the lock, so they may call App methods that take it.
        // One registered during this event is first called for the next.
        std::vector<WindowEventHandler> handlers;
        {
            std::lock_guard guard(strong->windows_mutex);
            if (auto found = strong->window_handlers.find(label); found != strong->window_handlers.end()) {
                handlers = found->second;
            }
        }
        for (auto& handler : handlers) handler(event);
        // The window leaves the list after its handlers have run, so they can still find it by
        // label.
        if (event.kind == WindowEventKind::Destroyed) {
            std::lock_guard guard(strong->windows_mutex);
            std::erase_if(strong->windows, [&](const Window& w) { return w.label() == label; });
        }
    };
    // The sender's label is ignored: without a target the event goes to the windows in the list,
    // the sending one included.
    callbacks.on_page_emit = [weak](const std::string&, const std::string& event, std::optional<std::string> target,
                                    base::Json payload) {
        auto strong = weak.lock();
        if (!strong) return;
        finish_start_up(strong);
        App emitter(strong);
        if (target) {
            (void)emitter.emit_to(*target, event, payload);
        } else {
            (void)emitter.emit(event, payload);
        }
    };
    // Goes through request_exit instead of quitting directly, which gives the run handler its
    // chance to prevent the exit.
    callbacks.on_exit_requested = [weak](int code) {
        if (auto strong = weak.lock()) {
            finish_start_up(strong);
            App(strong).request_exit(code);
        }
    };
    inner->backend->set_callbacks(std::move(callbacks));
    return app;
}

}  // namespace shell
