#include "commands/command_table.hpp"

#include <array>

#include "commands/core_commands.hpp"
#include "commands/pet_commands.hpp"
#include "commands/presentation_commands.hpp"
#include "runtime/runtime.hpp"
#include "shell/command_call.hpp"

namespace commands {
namespace {

// Sorted by name for the reader's sake; the dispatcher indexes the table itself.
constexpr std::array kTable = {
    CommandEntry{"clear_active_user_pet_cache", CommandKind::Sync, clear_active_user_pet_cache_adapter},
    CommandEntry{"complete_onboarding", CommandKind::Sync, complete_onboarding_adapter},
    CommandEntry{"delete_pet", CommandKind::Sync, delete_pet_adapter},
    CommandEntry{"delete_user_pet_local", CommandKind::Sync, delete_user_pet_local_adapter},
    CommandEntry{"dev_reset_locale", CommandKind::Sync, dev_reset_locale_adapter},
    CommandEntry{"get_desktop_runtime_environment", CommandKind::Async, get_desktop_runtime_environment_adapter},
    CommandEntry{"get_main_window_presentation_id", CommandKind::Sync, get_main_window_presentation_id_adapter},
    CommandEntry{"get_recent_input_activity", CommandKind::Sync, get_recent_input_activity_adapter},
    CommandEntry{"get_settings", CommandKind::Sync, get_settings_adapter},
    CommandEntry{"get_user_pet_cache", CommandKind::Sync, get_user_pet_cache_adapter},
    CommandEntry{"get_wellness_system_state", CommandKind::Sync, get_wellness_system_state_adapter},
    CommandEntry{"install_cached_update", CommandKind::Async, install_cached_update_adapter},
    CommandEntry{"log_fusion_bubble_resolution", CommandKind::Sync, log_fusion_bubble_resolution_adapter},
    CommandEntry{"open_external_url", CommandKind::Sync, open_external_url_adapter},
    CommandEntry{"open_skill_learning_panel", CommandKind::Sync, open_skill_learning_panel_adapter},
    CommandEntry{"open_skill_lesson_from_reminder", CommandKind::Sync, open_skill_lesson_from_reminder_adapter},
    CommandEntry{"save_pet_profile", CommandKind::Sync, save_pet_profile_adapter},
    CommandEntry{"save_settings", CommandKind::Sync, save_settings_adapter},
    CommandEntry{"save_user_pet_override", CommandKind::Sync, save_user_pet_override_adapter},
    CommandEntry{"set_launch_at_startup", CommandKind::Sync, set_launch_at_startup_adapter},
    CommandEntry{"set_locale", CommandKind::Sync, set_locale_adapter},
    CommandEntry{"set_user_pets", CommandKind::Sync, set_user_pets_adapter},
    CommandEntry{"switch_active_user_pet", CommandKind::Sync, switch_active_user_pet_adapter},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

shell::InvokeHandler invoke_handler(const std::shared_ptr<runtime::Runtime>& runtime) {
    auto dispatcher = std::make_shared<Dispatcher>(
        command_table(), [runtime](std::function<void()> task) { runtime->spawn(std::move(task)); });
    return [dispatcher](shell::CommandCall call) { return dispatcher->dispatch(std::move(call)); };
}

}  // namespace commands
