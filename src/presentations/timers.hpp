#pragma once
// Waiting on the runtime's clock, then working on the main thread: every timer of
// the presentations goes through here, so a locked section of a timer runs as one
// main-thread step and tests drive the waits with the manual clock.
#include <functional>

#include "runtime/clock.hpp"

namespace shell {
class App;
}

namespace presentations {

// Runs `step` on the main thread once `delay` has passed. Holds the application only
// weakly: a program that ends first simply drops the step.
void after_on_main(const shell::App& app, runtime::Duration delay, std::function<void(shell::App&)> step);

}  // namespace presentations
