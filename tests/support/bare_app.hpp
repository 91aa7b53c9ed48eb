#pragma once
// An application on the simulated desktop that never runs its loop: enough for
// bodies that read managed state or emit events.
#include <memory>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/headless/backend.hpp"

namespace testing_support {

struct BareApp {
    BareApp()
        : clock(std::make_shared<runtime::ManualClock>()),
          tasks(std::make_shared<runtime::Runtime>(clock, 1)),
          backend(std::make_shared<shell::headless::HeadlessBackend>()),
          app(*shell::AppBuilder().build({}, backend, tasks)) {}

    std::shared_ptr<runtime::ManualClock> clock;
    std::shared_ptr<runtime::Runtime> tasks;
    std::shared_ptr<shell::headless::HeadlessBackend> backend;
    shell::App app;
};

}  // namespace testing_support
