#include "commands/command_table.hpp"

#include <array>

#include "commands/account_commands.hpp"
#include "commands/core_commands.hpp"
#include "commands/heartbeat_commands.hpp"
#include "commands/presentation_commands.hpp"
#include "runtime/runtime.hpp"
#include "shell/command_call.hpp"

namespace commands {
namespace {

// Sorted by name for the reader's sake; the dispatcher indexes the table itself.
constexpr std::array kTable = {
    CommandEntry{"acknowledge_app_heartbeat_batch", CommandKind::Sync, acknowledge_app_heartbeat_batch_adapter},
    CommandEntry{"cancel_other_oauth_polls", CommandKind::Sync, cancel_other_oauth_polls_adapter},
    CommandEntry{"complete_onboarding", CommandKind::Sync, complete_onboarding_adapter},
    CommandEntry{"dev_reset_locale", CommandKind::Sync, dev_reset_locale_adapter},
    CommandEntry{"get_desktop_runtime_environment", CommandKind::Async, get_desktop_runtime_environment_adapter},
    CommandEntry{"get_main_window_presentation_id", CommandKind::Sync, get_main_window_presentation_id_adapter},
    CommandEntry{"get_recent_desktop_crash_summary", CommandKind::Async, get_recent_desktop_crash_summary_adapter},
    CommandEntry{"get_recent_input_activity", CommandKind::Sync, get_recent_input_activity_adapter},
    CommandEntry{"get_settings", CommandKind::Sync, get_settings_adapter},
    CommandEntry{"get_wellness_system_state", CommandKind::Sync, get_wellness_system_state_adapter},
    CommandEntry{"install_cached_update", CommandKind::Async, install_cached_update_adapter},
    CommandEntry{"log_fusion_bubble_resolution", CommandKind::Sync, log_fusion_bubble_resolution_adapter},
    CommandEntry{"open_external_url", CommandKind::Sync, open_external_url_adapter},
    CommandEntry{"open_report_window", CommandKind::Async, open_report_window_adapter},
    CommandEntry{"open_skill_learning_panel", CommandKind::Sync, open_skill_learning_panel_adapter},
    CommandEntry{"open_skill_lesson_from_reminder", CommandKind::Sync, open_skill_lesson_from_reminder_adapter},
    CommandEntry{"prepare_app_heartbeat_batches", CommandKind::Sync, prepare_app_heartbeat_batches_adapter},
    CommandEntry{"purge_account_local_data", CommandKind::Sync, purge_account_local_data_adapter},
    CommandEntry{"read_app_heartbeat_samples", CommandKind::Sync, read_app_heartbeat_samples_adapter},
    CommandEntry{"save_settings", CommandKind::Sync, save_settings_adapter},
    CommandEntry{"set_app_heartbeat_user_id", CommandKind::Sync, set_app_heartbeat_user_id_adapter},
    CommandEntry{"set_launch_at_startup", CommandKind::Sync, set_launch_at_startup_adapter},
    CommandEntry{"set_locale", CommandKind::Sync, set_locale_adapter},
    CommandEntry{"start_apple_oauth", CommandKind::Async, start_apple_oauth_adapter},
    CommandEntry{"start_facebook_oauth", CommandKind::Async, start_facebook_oauth_adapter},
    CommandEntry{"start_google_oauth", CommandKind::Async, start_google_oauth_adapter},
    CommandEntry{"take_report_payload", CommandKind::Sync, take_report_payload_adapter},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

shell::InvokeHandler invoke_handler(const std::shared_ptr<runtime::Runtime>& runtime) {
    auto dispatcher = std::make_shared<Dispatcher>(
        command_table(), [runtime](std::function<void()> task) { runtime->spawn(std::move(task)); });
    return [dispatcher](shell::CommandCall call) { return dispatcher->dispatch(std::move(call)); };
}

}  // namespace commands
