#pragma once
// Page commands of the account's pets and the local pet profiles.
#include "shell/command_call.hpp"

namespace commands {

void get_user_pet_cache_adapter(shell::CommandCall call);
void set_user_pets_adapter(shell::CommandCall call);
void delete_user_pet_local_adapter(shell::CommandCall call);
void save_user_pet_override_adapter(shell::CommandCall call);
void switch_active_user_pet_adapter(shell::CommandCall call);
void clear_active_user_pet_cache_adapter(shell::CommandCall call);
void delete_pet_adapter(shell::CommandCall call);
void save_pet_profile_adapter(shell::CommandCall call);

}  // namespace commands
