#pragma once
// The whole program on the simulated desktop with a manual clock, driven from
// outside: scenario tests use it in-process, the driver program over JSON lines.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "context/context.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/headless/backend.hpp"

namespace driver {

struct HarnessOptions {
    // The program's arguments, program path first.
    std::vector<std::string> args{"pembly-nook"};
    std::function<base::Result<context::AppContext>()> build_context = context::build_generated_context;
    // Runs before start-up: fail a window, set the monitors, watch deliveries.
    std::function<void(shell::headless::HeadlessBackend&)> prepare;
    // Runs once the application is built, before setup: install services (managed state).
    std::function<void(const shell::App&)> on_app_built;
    std::size_t workers = 2;
};

struct InvokeReply {
    bool ok = false;
    base::Json value;
};

class Harness {
public:
    explicit Harness(HarnessOptions options = {});
    // Ends a program that still runs and joins its main thread.
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Starts the program on its own main thread and waits until start-up settled.
    void start();

    InvokeReply invoke(const std::string& window, const std::string& command, base::Json args);
    void advance(runtime::Duration by);
    void request_exit(int code);
    void second_launch(std::vector<std::string> args, std::string cwd = "/");
    // Waits until neither the main thread nor the runtime has work.
    void settle();

    // The exit code once the program ended.
    std::optional<int> exit_code() const;
    std::optional<shell::App> app() const;
    shell::headless::HeadlessBackend& desktop() { return *backend_; }
    runtime::ManualClock& clock() { return *clock_; }
    runtime::Runtime& tasks() { return *runtime_; }

private:
    HarnessOptions options_;
    std::shared_ptr<runtime::ManualClock> clock_;
    std::shared_ptr<runtime::Runtime> runtime_;
    std::shared_ptr<shell::headless::HeadlessBackend> backend_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<shell::App> app_;
    std::optional<int> exit_code_;
    std::thread main_thread_;
};

}  // namespace driver
