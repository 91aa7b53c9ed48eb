#pragma once
// The application: what the program builds at start-up and reaches through the
// handle everywhere else. It owns the windows, the managed states, events to
// pages, the command road from pages, the run events and the exit request.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "runtime/clock.hpp"
#include "shell/reply.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace runtime {
class Runtime;
}

namespace shell {

class App;
class Backend;
struct CommandCall;

enum class RunEventKind { Ready, ExitRequested, Exit };

// One event of the run loop. Only an exit request can be prevented.
class RunEvent {
public:
    RunEvent(RunEventKind kind, int code) : kind_(kind), code_(code) {}
    RunEventKind kind() const { return kind_; }
    int code() const { return code_; }
    void prevent_exit() { prevented_ = true; }
    bool exit_prevented() const { return prevented_; }

private:
    RunEventKind kind_;
    int code_;
    bool prevented_ = false;
};

// Answers true when it took the call; a call nobody took gets "Command <name> not found".
using InvokeHandler = std::function<bool(CommandCall call)>;
using SetupHook = std::function<base::Status(App& app)>;
// A second launch of the program: its arguments (program path first) and working folder.
using SecondInstanceHandler =
    std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;
using RunEventHandler = std::function<void(App& app, RunEvent& event)>;
// A built-in command of the shell ("plugin:<plugin>|<command>").
using BuiltinCommand = std::function<void(CommandCall call)>;

struct Plugin {
    std::string name;
    std::vector<std::pair<std::string, BuiltinCommand>> commands;
};

// What the application is built from: identity and the windows created before setup.
struct AppConfig {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::vector<WindowDescription> windows;
    // Settings of the built-in plugins by plugin name, e.g. "updater": {"endpoints", "pubkey"}.
    base::Json plugin_settings = base::Json::object();
    // 32 x 32 RGBA pixels every window shows unless it has its own icon; may be empty.
    std::vector<std::uint8_t> default_icon_rgba;
    // Which window may call which built-in command; none set allows every built-in.
    std::function<base::Status(std::string_view key, std::string_view window)> authorize_builtin;
    // Which URLs a window may hand to the opener.
    std::function<base::Status(std::string_view url, std::string_view window)> authorize_url;
};

class Tray {
public:
    Tray() = default;
    explicit Tray(std::shared_ptr<NativeTray> native) : native_(std::move(native)) {}
    explicit operator bool() const { return native_ != nullptr; }
    base::Status set_menu(std::vector<TrayMenuItem> menu) const { return native_->set_menu(std::move(menu)); }
    base::Status set_tooltip(const std::string& tooltip) const { return native_->set_tooltip(tooltip); }

private:
    std::shared_ptr<NativeTray> native_;
};

struct AppInner;

// What `App::call_on_main` answers when the loop will not run the work.
inline constexpr const char* kEventLoopEnded = "the event loop has ended";

class App {
public:
    App() = default;
    explicit App(std::shared_ptr<AppInner> inner) : inner_(std::move(inner)) {}
    explicit operator bool() const { return inner_ != nullptr; }

    // Runs the event loop until an exit request goes through; answers the exit code.
    // On ready the configured windows are created, then the setup hook runs; a setup
    // error ends the program with "Failed to setup app: <error>".
    int run(RunEventHandler on_run_event);

    const AppConfig& config() const;
    runtime::Runtime& runtime() const;
    Backend& backend() const;

    // Windows. Creating a window whose label exists is an error.
    base::Result<Window> create_window(const WindowDescription& description) const;
    std::optional<Window> get_window(std::string_view label) const;
    std::vector<Window> windows() const;
    // Adds a handler for one window's events; handlers run on the main thread in order.
    void on_window_event(const std::string& label, WindowEventHandler handler) const;

    // Events to pages: to every window, or to one window by label.
    base::Status emit(std::string_view event, const base::Json& payload) const;
    base::Status emit_to(std::string_view label, std::string_view event, const base::Json& payload) const;
    // A message on a page channel of the window `label`.
    base::Status send_channel_message(std::string_view label, std::uint64_t channel,
                                      const base::Json& message) const;

    // Queues `task` on the main thread; false once the loop has ended.
    bool run_on_main_thread(std::function<void()> task) const;
    bool on_main_thread() const;

    // The doors to the main thread for work that starts elsewhere (a worker, a timer,
    // a listener's thread). Window work and the locks the main thread owns go through
    // them, so no feature hand-rolls a promise or a weak handle around a post.
    //
    // Runs `work` on the main thread and waits for its answer; at once when already
    // there. A loop that has ended, or drops the work unrun, answers "the event loop
    // has ended". The caller must hold no lock the main thread may take meanwhile.
    template <class T>
    base::Result<T> call_on_main(std::function<base::Result<T>(App&)> work) const;
    // Runs `step` on the main thread once `delay` has passed on the runtime's clock
    // (so tests move it with the manual clock). Holds the application only weakly: a
    // program that ends first simply drops the step. Answers the timer, which the
    // runtime's `cancel` takes back while it has not fired.
    runtime::TimerId after_on_main(runtime::Duration delay, std::function<void(App&)> step) const;
    // Runs `step` at once when called on the main thread, else queues it there without
    // waiting; for work whose caller must not wait (a listener's thread) but that should
    // not be put off when the caller is the main thread itself. Dropped once the loop
    // has ended.
    void on_main(std::function<void(App&)> step) const;

    // The exit request, from any thread. The run-event handler may prevent it.
    void request_exit(int code) const;
    // An exit request after which the program starts again (once its loop has ended).
    void request_restart() const;
    bool restart_requested() const;
    // A second launch forwarded to this instance, from any thread.
    void deliver_second_instance(std::vector<std::string> args, std::string cwd) const;
    // The arguments that the launch-at-login entry passes to the program.
    const std::vector<std::string>& launch_at_login_args() const;

    // A page's command call, as the backend delivers it (main thread).
    void handle_page_invoke(const std::string& label, std::string name, base::Json payload,
                            ReplyChannel reply) const;

    // The tray: at most one.
    base::Result<Tray> create_tray(const TrayDescription& description, TrayHandlers handlers) const;
    std::optional<Tray> tray() const;

    // Managed states, keyed by type; one value per type. The first value stored for a
    // type stays: a later `manage` of the same type is ignored.
    template <class T>
    void manage(std::shared_ptr<T> value) const {
        (void)emplace_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        return std::static_pointer_cast<T>(find_erased(std::type_index(typeid(T))));
    }
    // The state of type T, made with T's default constructor on first use. The
    // value is made outside the lock of the states, so its constructor may use the
    // application; of callers that race here the first value stored wins, and every
    // caller gets that stored value back, never one of its own that lost.
    template <class T>
    std::shared_ptr<T> state_or_emplace() const {
        if (auto found = try_state<T>()) return found;
        auto made = std::make_shared<T>();
        return std::static_pointer_cast<T>(emplace_erased(std::type_index(typeid(T)), std::move(made)));
    }

    // A window's resource table: values a page refers to by a number (rid) between calls.
    template <class T>
    std::uint32_t add_resource(std::string_view label, std::shared_ptr<T> value) const {
        return add_resource_erased(label, std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    }
    // The resource `rid` of the window when it exists and is a T.
    template <class T>
    std::shared_ptr<T> resource(std::string_view label, std::uint32_t rid) const {
        return std::static_pointer_cast<T>(find_resource_erased(label, rid, std::type_index(typeid(T))));
    }
    bool close_resource(std::string_view label, std::uint32_t rid) const;

    friend bool operator==(const App& a, const App& b) { return a.inner_ == b.inner_; }

private:
    friend class AppBuilder;
    friend class WeakApp;
    // Stores `value` unless the type has one; answers the stored value either way.
    std::shared_ptr<void> emplace_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> find_erased(std::type_index type) const;
    std::uint32_t add_resource_erased(std::string_view label, std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> find_resource_erased(std::string_view label, std::uint32_t rid, std::type_index type) const;

    std::shared_ptr<AppInner> inner_;
};

// A handle that does not keep the application alive, for callbacks the
// application itself ends up holding (through a listener it owns, say): a
// strong handle there would make a cycle that is never freed.
class WeakApp {
public:
    WeakApp() = default;
    explicit WeakApp(const App& app) : inner_(app.inner_) {}
    // The application while it lives; an empty App (false) once it is gone.
    App lock() const { return App(inner_.lock()); }

private:
    std::weak_ptr<AppInner> inner_;
};

template <class T>
base::Result<T> App::call_on_main(std::function<base::Result<T>(App&)> work) const {
    if (on_main_thread()) {
        App self = *this;
        return work(self);
    }
    // A closure the loop drops without running breaks the promise: the loop has ended.
    auto answer = std::make_shared<std::promise<base::Result<T>>>();
    auto answered = answer->get_future();
    const bool posted =
        run_on_main_thread([self = *this, answer, work = std::move(work)]() mutable { answer->set_value(work(self)); });
    answer.reset();
    if (!posted) return base::fail(kEventLoopEnded);
    try {
        return answered.get();
    } catch (const std::future_error&) {
        return base::fail(kEventLoopEnded);
    }
}

class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;

    AppBuilder& single_instance(SecondInstanceHandler handler);
    AppBuilder& launch_at_login(std::vector<std::string> args);
    AppBuilder& plugin(Plugin plugin);
    AppBuilder& setup(SetupHook hook);
    AppBuilder& invoke_handler(InvokeHandler handler);

    base::Result<App> build(AppConfig config, std::shared_ptr<Backend> backend,
                            std::shared_ptr<runtime::Runtime> runtime);

private:
    std::unique_ptr<AppInner> pending_;
};

}  // namespace shell
