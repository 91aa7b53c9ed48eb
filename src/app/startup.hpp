#pragma once
// The process road: start-up, the setup step, a second launch, and the held-back
// quit path.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "context/context.hpp"
#include "shell/app.hpp"

namespace runtime {
class Runtime;
}
namespace shell {
class Backend;
}

namespace app {

inline constexpr const char* kAutostartArg = "--autostart";
inline constexpr auto kQuitDelay = std::chrono::seconds(2);
// Exit code when the compiled application context cannot be built.
inline constexpr int kContextFailureExitCode = 101;

struct RunOptions {
    // The process's arguments, program path first.
    std::vector<std::string> args;
    std::shared_ptr<shell::Backend> backend;
    std::shared_ptr<runtime::Runtime> runtime;
    std::function<base::Result<context::AppContext>()> build_context = context::build_generated_context;
    // The desktop's file dialogs, when it has them.
    std::optional<shell::Plugin> dialogs;
    // Called once the application is built, before its loop runs (the driver keeps the handle).
    std::function<void(const shell::App&)> on_app_built;
    // Called on the main thread when the quit begins, before anything else of it: a
    // program on its way out must stop taking work it would never finish (a later launch).
    std::function<void()> on_quit_begun;
};

// Starts the program and runs its event loop; answers the process's exit code.
int run(RunOptions options);

// True when an element equals "--autostart" exactly, the program path included.
bool has_autostart_arg(std::vector<std::string> args);

base::Status setup_app(bool autostart, shell::App& app);

void focus_main_window_from_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

// `on_quit_begun` runs once, first, when an exit request starts the quit.
void handle_run_event(shell::App& app, shell::RunEvent& event, const std::function<void()>& on_quit_begun = {});

// Hides every window of the application; their pages go on running.
void hide_every_window(const shell::App& app);

// Asks the application to exit with code 0 once the quit delay has passed on the
// runtime's clock.
void quit_after_delay(const shell::App& app);

}  // namespace app
