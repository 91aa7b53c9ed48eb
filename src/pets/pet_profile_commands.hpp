#pragma once
// The page commands of the local pet profiles kept in the settings' "pets":
// saving a new or stored profile and deleting one. Both answer the settings
// snapshot taken after the change.
#include "base/json.hpp"
#include "base/result.hpp"
#include "core/pet_records.hpp"

#include <string>

namespace shell {
class App;
}

namespace pets {

// Ids a page gives a profile it has not saved yet.
inline constexpr std::string_view kNewPetDraftPrefix = "__new-pet-draft";

// Removes every profile with exactly this id; when it was the active pet, the
// first remaining profile becomes active. The pet is shown afterwards.
base::Result<base::Json> delete_pet(const shell::App& app, std::string_view caller, const std::string& pet_id);

// Both refuse the windows check_pet_data_caller refuses.
//
// A new profile (blank id or a draft id) gets a fresh id, the source "user" and
// copies of its photos in its own folder, its reference selection following
// the copies; a stored profile is replaced, keeping its id, source, serverId,
// generated media and video. A profile that is neither changes nothing.
base::Result<base::Json> save_pet_profile(const shell::App& app, std::string_view caller, PetProfile profile);

}  // namespace pets
