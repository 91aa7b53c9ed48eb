#pragma once
// The pet records that the settings carry. Each keeps the whole JSON object it
// was read from, so members this program does not interpret yet survive a
// read-normalise-write round trip unchanged.
#include "base/json.hpp"
#include "base/result.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pets {

// A local pet profile: "id" (the pet's local id, first key once normalised)
// and "source" ("builtin" for a pet that came with the program).
class PetProfile {
public:
    PetProfile() = default;

    // The "id" / "source" text; "" when the member is absent or not a text.
    std::string id() const;
    std::string source() const;

    void set_id(std::string id);
    void set_source(std::string source);

    const base::Json& json() const { return object_; }

private:
    friend base::Result<PetProfile> read_pet_profile_value(const base::Json& value);
    friend PetProfile normalize_pet_profile(PetProfile profile);
    explicit PetProfile(base::Json object) : object_(std::move(object)) {}

    base::Json object_ = base::Json::object();
};

// A pet of the signed-in account as the service sent it, keyed by "serverId".
class CachedServerPet {
public:
    CachedServerPet() = default;

    // The "serverId" text; "" when the member is absent or not a text.
    std::string server_id() const;
    void set_server_id(std::string server_id);

    const base::Json& json() const { return object_; }

private:
    friend base::Result<CachedServerPet> read_cached_server_pet_value(const base::Json& value);
    explicit CachedServerPet(base::Json object) : object_(std::move(object)) {}

    base::Json object_ = base::Json::object();
};

// The local overrides of one account pet.
class UserPetOverride {
public:
    UserPetOverride() = default;

    const base::Json& json() const { return object_; }

private:
    friend base::Result<UserPetOverride> read_user_pet_override_value(const base::Json& value);
    explicit UserPetOverride(base::Json object) : object_(std::move(object)) {}

    base::Json object_ = base::Json::object();
};

// Keyed by the account pet's serverId.
using UserPetOverrideMap = std::map<std::string, UserPetOverride>;

// Readers from a parsed JSON value. Each record must be a JSON object; the
// members these records interpret must be texts when present.
base::Result<PetProfile> read_pet_profile_value(const base::Json& value);
base::Result<CachedServerPet> read_cached_server_pet_value(const base::Json& value);
base::Result<UserPetOverride> read_user_pet_override_value(const base::Json& value);

inline PetProfile clone_pet_profile(const PetProfile& profile) { return profile; }

// Id trimmed of Unicode white space and written first; "source" becomes
// "builtin" for a pet that came with the program and "user" otherwise.
PetProfile normalize_pet_profile(PetProfile profile);
std::vector<PetProfile> collect_normalized_pet_profiles(std::vector<PetProfile> profiles);

// Nothing when the entry has no usable serverId; otherwise the entry with its
// serverId trimmed.
std::optional<CachedServerPet> normalize_server_pet(CachedServerPet pet);
std::vector<CachedServerPet> collect_server_pets(std::vector<CachedServerPet> pets);

// Keys trimmed; entries whose key trims to nothing are dropped. When two keys
// trim to the same text the first in key order survives.
UserPetOverrideMap derive_pet_profile_map(UserPetOverrideMap overrides);

}  // namespace pets
