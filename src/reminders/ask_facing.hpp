#pragma once
// What reminders read of Ask and of the assistant tutorial, in one place: the Ask
// availability flag of the shared state and the assistant tutorial's run.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/geometry.hpp"

namespace shell {
class App;
}

namespace reminders {

// The Ask availability flag of the shared state.
bool ask_available(const shell::App& app);

// Whether an assistant tutorial run exists.
bool assistant_tutorial_active(const shell::App& app);

// The account the running assistant tutorial was started for; none without a run.
std::optional<std::string> assistant_tutorial_account(const shell::App& app);

// The monitor the running assistant tutorial owns; none without a run.
std::optional<shell::Monitor> assistant_tutorial_monitor(const shell::App& app);

// Ends the running assistant tutorial (for instance when another account signs in).
void interrupt_assistant_tutorial(const shell::App& app);

// Hands an action of the reminder step to the run `run_id`; answers whether it applied.
base::Result<bool> apply_assistant_tutorial_action(const shell::App& app, std::string_view run_id, std::string_view action,
                                                   std::string_view claimed_step);

}  // namespace reminders
