// Process entry: starts the program on this machine's desktop.
#include <csignal>
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "core/startup.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/headless/backend.hpp"

int main(int argc, char** argv) {
    // Termination signals are the platform's exit request: they take the quit path.
    // Blocked here, before any thread exists, so only the waiter below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto clock = std::make_shared<runtime::SystemClock>();
    auto tasks = std::make_shared<runtime::Runtime>(clock);
    auto desktop = std::make_shared<shell::headless::HeadlessBackend>();
    base::log_line("startup", "the desktop backend is not built in yet; running on the simulated desktop");

    std::thread([desktop, signals] {
        while (true) {
            int received = 0;
            if (sigwait(&signals, &received) != 0) return;
            desktop->platform_exit_request(0);
        }
    }).detach();

    core::RunOptions options;
    options.args.assign(argv, argv + argc);
    options.backend = desktop;
    options.runtime = tasks;
    return core::run(std::move(options));
}
