#pragma once
// Page commands of the application core: settings and language, launch at login, links,
// the main window and its skill panels, input idleness, the runtime, and updates.
#include "shell/command_call.hpp"

namespace commands {

void get_settings_adapter(shell::CommandCall call);
void save_settings_adapter(shell::CommandCall call);
void complete_onboarding_adapter(shell::CommandCall call);
void set_locale_adapter(shell::CommandCall call);
void dev_reset_locale_adapter(shell::CommandCall call);
void set_launch_at_startup_adapter(shell::CommandCall call);
void open_external_url_adapter(shell::CommandCall call);
void log_fusion_bubble_resolution_adapter(shell::CommandCall call);
void get_desktop_runtime_environment_adapter(shell::CommandCall call);
void get_recent_input_activity_adapter(shell::CommandCall call);
void get_main_window_presentation_id_adapter(shell::CommandCall call);
void open_skill_learning_panel_adapter(shell::CommandCall call);
void open_skill_lesson_from_reminder_adapter(shell::CommandCall call);
void install_cached_update_adapter(shell::CommandCall call);

}  // namespace commands
