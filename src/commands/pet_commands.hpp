#pragma once
// The commands of the account's pets and the local pet profiles. Each body
// checks the calling window first: pages that show remote or assistant content
// get no pet data.
#include <array>

#include "commands/command_row.hpp"
#include "core/pet_records.hpp"
#include "pets/pet_cache_commands.hpp"
#include "pets/pet_profile_commands.hpp"

namespace commands {

inline constexpr std::array kPetCommandRows = {
    sync_row<"clear_active_user_pet_cache", pets::clear_active_user_pet_cache, in::App, in::CallerLabel>(),
    sync_row<"delete_pet", pets::delete_pet, in::App, in::CallerLabel, in::Text<"petId">>(),
    sync_row<"delete_user_pet_local", pets::delete_user_pet_local, in::App, in::CallerLabel, in::Text<"serverId">>(),
    sync_row<"get_user_pet_cache", pets::get_user_pet_cache, in::App, in::CallerLabel, in::Text<"uid">>(),
    sync_row<"save_pet_profile", pets::save_pet_profile, in::App, in::CallerLabel,
             in::Record<"profile", pets::read_pet_profile_value>>(),
    sync_row<"save_user_pet_override", pets::save_user_pet_override, in::App, in::CallerLabel, in::Text<"serverId">,
             in::Record<"petOverride", pets::read_user_pet_override_value>>(),
    sync_row<"set_user_pets", pets::set_user_pets, in::App, in::CallerLabel, in::Text<"uid">,
             in::Record<"pets", pets::read_cached_server_pet_list_value>>(),
    sync_row<"switch_active_user_pet", pets::switch_active_user_pet, in::App, in::CallerLabel,
             in::Text<"serverId">>(),
};

}  // namespace commands
