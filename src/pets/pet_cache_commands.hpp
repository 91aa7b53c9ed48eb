#pragma once
// The page commands of the signed-in account's pets: adopting an account's
// cache (and moving pets older versions kept in settings.json into it),
// replacing its list with the service's, editing, switching and deleting
// account pets, and forgetting the account. Each answers the settings
// snapshot taken after the change.
#include "base/json.hpp"
#include "base/result.hpp"
#include "core/pet_records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
}

namespace pets {

// Pages that show remote or assistant content do not get the user's pet data.
// "pet data is not available to this window" for those; every other window passes.
base::Status check_pet_data_caller(std::string_view window_label);

// `caller` is the label of the calling window; a refused one changes nothing.
base::Result<base::Json> get_user_pet_cache(const shell::App& app, std::string_view caller, const std::string& uid);
base::Result<base::Json> set_user_pets(const shell::App& app, std::string_view caller, const std::string& uid,
                                       std::vector<CachedServerPet> pets);
base::Result<base::Json> delete_user_pet_local(const shell::App& app, std::string_view caller,
                                               const std::string& server_id);
base::Result<base::Json> save_user_pet_override(const shell::App& app, std::string_view caller,
                                                const std::string& server_id, UserPetOverride pet_override);
base::Result<base::Json> switch_active_user_pet(const shell::App& app, std::string_view caller,
                                                const std::string& server_id);
base::Result<base::Json> clear_active_user_pet_cache(const shell::App& app, std::string_view caller);

}  // namespace pets
