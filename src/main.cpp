// Process entry: one instance per user, on this machine's desktop.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/start_trace.hpp"
#include "context/asset_table.hpp"
#include "context/context.hpp"
#include "context/page_policy.hpp"
#include "platform/login_entry.hpp"
#include "platform/program_restart.hpp"
#include "platform/secret_store.hpp"
#include "platform/single_instance.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/dialogs.hpp"
#include "shell/gtk/e2e_scripts.hpp"
#include "shell/gtk/event_sources.hpp"
#include "shell/gtk/idle_time.hpp"
#include "shell/gtk/pointer.hpp"
#include "shell/local_files.hpp"

namespace {

// Launches forwarded by later processes reach the application once it exists;
// any that arrive earlier wait here.
class SecondLaunchRelay {
public:
    void deliver(platform::SecondLaunch launch) {
        std::lock_guard guard(mutex_);
        if (app_) {
            app_->deliver_second_instance(std::move(launch.args), std::move(launch.cwd));
        } else {
            waiting_.push_back(std::move(launch));
        }
    }
    std::optional<shell::App> app() {
        std::lock_guard guard(mutex_);
        return app_;
    }
    void attach(const shell::App& app) {
        std::lock_guard guard(mutex_);
        app_ = app;
        for (auto& launch : waiting_) app_->deliver_second_instance(std::move(launch.args), std::move(launch.cwd));
        waiting_.clear();
    }

private:
    std::mutex mutex_;
    std::optional<shell::App> app_;
    std::deque<platform::SecondLaunch> waiting_;
};

std::string working_directory() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    return error ? std::string() : path.string();
}

}  // namespace

int main(int argc, char** argv) {
    base::trace_start("main entered");
    std::vector<std::string> args(argv, argv + argc);

    auto relay = std::make_shared<SecondLaunchRelay>();
    std::unique_ptr<platform::SingleInstance> instance;
    if (auto path = platform::instance_socket_path(context::kIdentifier); !path) {
        base::log_line("single-instance", "running without single-instance protection: " + path.error());
    } else {
        auto acquired = platform::SingleInstance::acquire(
            *path, platform::SecondLaunch{args, working_directory()},
            [relay](platform::SecondLaunch launch) { relay->deliver(std::move(launch)); });
        if (!acquired) {
            base::log_line("single-instance", "running without single-instance protection: " + acquired.error());
        } else if (acquired->first == platform::SingleInstance::Role::ForwardedToPrimary) {
            return 0;
        } else if (acquired->first == platform::SingleInstance::Role::PrimaryUnresponsive) {
            // The reason is in the log; a second instance would fight the first over its files.
            base::log_line("single-instance", "not starting: the running instance would not take this launch");
            return 1;
        } else {
            instance = std::move(acquired->second);
        }
    }

    const auto& pages = context::embedded_assets();
    auto desktop = shell::gtk::create_backend(pages, shell::program_local_file_scope(),
                                              context::page_content_security_policy(pages.script_hashes(),
                                                                                    context::built_in_page_connect_origins()),
                                              context::report_page_content_security_policy());
    if (!desktop) {
        base::log_line("startup", desktop.error() + "; set DISPLAY, or run scripts/run.sh which starts Xvfb");
        return 1;
    }
    auto clock = std::make_shared<runtime::SystemClock>();
    auto tasks = std::make_shared<runtime::Runtime>(clock);

    app::RunOptions options;
    options.args = args;
    options.backend = *desktop;
    options.runtime = tasks;
    options.dialogs = shell::gtk::dialog_plugin();
#ifdef PEMBLY_E2E_HOOKS
    // Test builds: the end-to-end tests name an update endpoint of their own (one that
    // cannot be reached, say) in place of the built-in one.
    if (const char* endpoint = std::getenv("PEMBLY_E2E_UPDATER_ENDPOINT"); endpoint != nullptr) {
        options.build_context = [endpoint = std::string(endpoint)]() {
            auto built = context::build_generated_context();
            if (built) built->config.plugin_settings["updater"]["endpoints"] = base::Json::array({endpoint});
            return built;
        };
    }
#endif
    options.on_app_built = [relay](const shell::App& app) {
        app.manage(shell::gtk::x11_idle_clock());
        app.manage(std::make_shared<shell::DesktopDialogs>(shell::DesktopDialogs{shell::gtk::dialog_presenter()}));
        shell::gtk::attach_desktop_event_sources(app);
        app.manage<platform::PointerDevice>(shell::gtk::x11_pointer_device());
        app.manage<platform::SecretStore>(platform::desktop_secret_store("Pembly Nook sign-in"));
#ifdef PEMBLY_E2E_HOOKS
        shell::gtk::start_e2e_script_inbox(app);
#endif
        relay->attach(app);
    };
    // A launch arriving during the quit waits for this process to be gone, then starts.
    options.on_quit_begun = [&instance] {
        if (instance) instance->begin_closing();
    };
    const int code = app::run(std::move(options));
    base::trace_quit("event loop ended");
    instance.reset();
    // A restart (after an update, say) runs the program file anew: the new one when it was replaced.
    if (auto app = relay->app(); app && app->restart_requested()) {
        if (auto program = platform::current_program_path()) {
            (void)platform::run_program_in_place(*program, args);
            base::log_line("startup", "failed to restart the program");
        }
    }
    // Background work still running belongs to a program that has ended.
    base::trace_quit("exiting");
    std::fflush(nullptr);
    std::_Exit(code);
}
