#pragma once
// Page commands of the main window: which presentation is current, and the two
// ways the pet page opens the main window at a skill.
#include "shell/command_call.hpp"

namespace commands {

void get_main_window_presentation_id_adapter(shell::CommandCall call);
void open_skill_learning_panel_adapter(shell::CommandCall call);
void open_skill_lesson_from_reminder_adapter(shell::CommandCall call);

}  // namespace commands
