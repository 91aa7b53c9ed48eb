#pragma once
// Page commands of the usage heartbeat and the report window.
#include "shell/command_call.hpp"

namespace commands {

void set_app_heartbeat_user_id_adapter(shell::CommandCall call);
void read_app_heartbeat_samples_adapter(shell::CommandCall call);
void prepare_app_heartbeat_batches_adapter(shell::CommandCall call);
void acknowledge_app_heartbeat_batch_adapter(shell::CommandCall call);
void open_report_window_adapter(shell::CommandCall call);
void take_report_payload_adapter(shell::CommandCall call);
void get_recent_desktop_crash_summary_adapter(shell::CommandCall call);

}  // namespace commands
