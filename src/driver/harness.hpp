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
#include "platform/idle_time.hpp"
#include "platform/location.hpp"
#include "platform/pointer.hpp"
#include "shell/headless/backend.hpp"
#include "shell/headless/dialogs.hpp"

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
    // The wall clock's reading at start-up; a fixed default otherwise.
    std::optional<runtime::WallTime> wall_start;
};

// The user's idle time as the simulated desktop reports it; nothing (the start): unavailable.
class ScriptedIdleClock final : public platform::IdleClock {
public:
    void set(std::optional<std::uint64_t> ms) {
        std::lock_guard guard(mutex_);
        idle_ = ms;
    }
    std::optional<std::uint64_t> idle_ms() override {
        std::lock_guard guard(mutex_);
        return idle_;
    }

private:
    std::mutex mutex_;
    std::optional<std::uint64_t> idle_;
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
    // Starts the call and returns at once; `on_reply` gets the answer whenever it comes (any thread).
    void invoke_async(const std::string& window, const std::string& command, base::Json args,
                      std::function<void(InvokeReply)> on_reply);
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
    // The desktop's services, as the program sees them and a test scripts them.
    platform::ScriptedPointer& pointer() { return *pointer_; }
    platform::ScriptedLocation& location() { return *location_; }
    ScriptedIdleClock& idle() { return *idle_; }
    shell::headless::ScriptedDialogs& dialogs() { return *dialogs_; }

private:
    HarnessOptions options_;
    std::shared_ptr<runtime::ManualClock> clock_;
    std::shared_ptr<runtime::Runtime> runtime_;
    std::shared_ptr<shell::headless::HeadlessBackend> backend_;
    std::shared_ptr<platform::ScriptedPointer> pointer_ = std::make_shared<platform::ScriptedPointer>();
    std::shared_ptr<platform::ScriptedLocation> location_ = std::make_shared<platform::ScriptedLocation>();
    std::shared_ptr<ScriptedIdleClock> idle_ = std::make_shared<ScriptedIdleClock>();
    std::shared_ptr<shell::headless::ScriptedDialogs> dialogs_ = std::make_shared<shell::headless::ScriptedDialogs>();
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<shell::App> app_;
    std::optional<int> exit_code_;
    std::thread main_thread_;
};

}  // namespace driver
