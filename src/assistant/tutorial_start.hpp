#pragma once
// Starting an assistant tutorial run from the main window: the checks that the
// desktop can be handed over, the run's creation, and the full-monitor tutorial
// window with its close hook.
#include <string>

#include "assistant/tutorial_records.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace shell {
class App;
}

namespace assistant {

// On the main thread: the checks, the run and its window. Answers the new run's snapshot.
base::Result<base::Json> begin_assistant_tutorial(const shell::App& app, const std::string& caller,
                                                  const Target& target);

// Command bodies. The start is asynchronous and hands its work to the main thread.
base::Result<base::Json> start_assistant_tutorial(const shell::App& app, const std::string& caller, Target target);
base::Result<base::Json> get_assistant_tutorial(const shell::App& app, const std::string& caller);

}  // namespace assistant
