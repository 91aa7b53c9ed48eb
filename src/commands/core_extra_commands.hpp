#pragma once
// Page commands of the application core: launch at login, external links, the
// fusion log line, the runtime environment and the user's input idleness.
#include "shell/command_call.hpp"

namespace commands {

void set_launch_at_startup_adapter(shell::CommandCall call);
void open_external_url_adapter(shell::CommandCall call);
void log_fusion_bubble_resolution_adapter(shell::CommandCall call);
// Answers later, from a task on the runtime; the table lists it as synchronous
// because the adapter itself hands the call over.
void get_desktop_runtime_environment_adapter(shell::CommandCall call);
void get_recent_input_activity_adapter(shell::CommandCall call);

}  // namespace commands
