#pragma once
// Page commands of the application core: settings and language.
#include "shell/command_call.hpp"

namespace commands {

void get_settings_adapter(shell::CommandCall call);
void save_settings_adapter(shell::CommandCall call);
void complete_onboarding_adapter(shell::CommandCall call);
void set_locale_adapter(shell::CommandCall call);
void dev_reset_locale_adapter(shell::CommandCall call);

}  // namespace commands
