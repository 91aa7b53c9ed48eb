#pragma once
// The pet records: local pet profiles, the account's pets as the service sends
// them, the user's override of each account pet, the photo reference selection
// and the account's pet cache file. Each record is read from a JSON object or
// from an array of its values in declaration order, by one set of rules: keys
// are matched exactly, unknown keys are skipped, a key given twice is refused,
// null is accepted only where a field is optional, and every field that is not
// given takes the record default. Writers emit every key in declaration order.
//
// JSON text goes through the strict reader first (base/strict_json); a key it
// repeats within a record fails with "duplicate field `key`", and otherwise the
// same value reader serves files and page arguments alike.
#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pets {

using TextList = std::vector<std::string>;

// Which photo serves for which numbered pose.
struct PetPoseReferencePath {
    std::uint64_t pose_number = 0;
    std::optional<std::string> photo_path;

    bool operator==(const PetPoseReferencePath&) const = default;
};

// The photo identity result the service made from a pet's photos.
struct PetReferenceSelection {
    std::string source_photo_signature;
    TextList accepted_photo_paths;
    TextList skipped_photo_paths;
    std::optional<std::string> identity_anchor_path;
    std::vector<PetPoseReferencePath> pose_reference_paths;
    std::optional<std::string> summary;
    std::optional<std::string> identity_features;

    bool operator==(const PetReferenceSelection&) const = default;
};

// One locally kept pet.
struct PetProfile {
    std::string id = "default-pet";
    std::optional<std::string> server_id;
    std::string source = "user";
    std::string name;
    std::string age;
    std::string birthday;
    std::string sex = "unknown";
    std::string breed;
    std::optional<std::string> species;
    TextList source_photo_paths;
    std::optional<PetReferenceSelection> reference_selection;
    TextList generated_image_paths;
    TextList generated_video_paths;
    std::optional<std::string> pet_video_path;
    std::string temperament = "balanced";
    std::string age_group = "adult";
    TextList meal_times{"08:30", "18:30"};
    TextList sleep_window{"23:30", "07:00"};
    double play_preference = 0.5;
    double attention_seeking = 0.45;

    bool operator==(const PetProfile&) const = default;
};

// One pet of the signed-in account as the service describes it.
struct CachedServerPet {
    std::string server_id;
    std::string name;
    std::optional<std::string> species;
    std::optional<std::string> breed;
    std::optional<std::int32_t> age_years;
    std::optional<std::string> sex;
    std::string updated_at;
    std::optional<std::string> generation_status;
    std::string source = "user";
    std::optional<std::string> companion_id;
    std::optional<std::string> resident_id;
    std::optional<std::string> move_in_date;
    std::optional<std::string> display_image_url;
    std::optional<std::string> home_den_image_url;
    TextList reference_image_urls;

    bool operator==(const CachedServerPet&) const = default;
};

// What the user keeps locally for one account pet.
struct UserPetOverride {
    std::string sex = "unknown";
    std::string breed;
    std::string temperament = "balanced";
    std::string age_group = "adult";
    std::string birthday;
    TextList meal_times{"08:30", "18:30"};
    TextList sleep_window{"23:30", "07:00"};
    double play_preference = 0.5;
    double attention_seeking = 0.45;
    TextList source_photo_paths;
    std::optional<PetReferenceSelection> reference_selection;
    TextList generated_image_paths;
    TextList generated_video_paths;
    std::optional<std::string> pet_video_path;
    std::optional<std::string> companion_id;
    std::optional<std::string> resident_id;
    std::optional<std::string> move_in_date;

    bool operator==(const UserPetOverride&) const = default;
};

// Keyed by the account pet's serverId; iterated in byte order of the keys.
using UserPetOverrideMap = std::map<std::string, UserPetOverride>;

// The content of user_pets/<uid>.json.
struct UserPetCache {
    std::vector<CachedServerPet> user_pets;
    UserPetOverrideMap user_pet_overrides;
    std::optional<std::string> active_pet_id;

    bool operator==(const UserPetCache&) const = default;
};

inline PetProfile default_pet_profile() { return PetProfile{}; }
inline UserPetOverride default_user_pet_override() { return UserPetOverride{}; }

// ---- readers of parsed JSON values (an object or the array form) ----
// Errors are the reader texts: "invalid type: <found>, expected <what>",
// "invalid value: integer `<n>`, expected i32|usize", "invalid length <n>,
// expected fewer elements in array" and "duplicate field `<key>`".

base::Result<PetProfile> read_pet_profile_value(const base::Json& value);
base::Result<CachedServerPet> read_cached_server_pet_value(const base::Json& value);
base::Result<UserPetOverride> read_user_pet_override_value(const base::Json& value);
// A JSON object from serverId to override; the first value that fails fails the map.
base::Result<UserPetOverrideMap> read_user_pet_override_map_value(const base::Json& value);
base::Result<std::vector<CachedServerPet>> read_cached_server_pet_list_value(const base::Json& value);
base::Result<UserPetCache> read_user_pet_cache_value(const base::Json& value);

// ---- readers of JSON text (strict: repeated keys, trailing text, bad UTF-8) ----

base::Result<PetProfile> read_pet_profile_text(std::string_view text);
base::Result<CachedServerPet> read_cached_server_pet_text(std::string_view text);
base::Result<UserPetOverride> read_user_pet_override_text(std::string_view text);
base::Result<UserPetCache> read_user_pet_cache_text(std::string_view text);

// Where a pet record sits in a parsed document, for the text readers' check of
// repeated keys.
enum class PetRecordKind {
    Profile, ServerPet, Override, Selection, Pose, Cache, ProfileList, ServerPetList, OverrideMap, PoseList
};

// A key that JSON text repeats (its path from `value`, as the strict reader
// reports it) fails a read when it is one of the fields of the record holding
// it: which of the two values was meant cannot be known. Answers that field's
// key; nothing for an unknown key, or a repeated serverId of an override map,
// whose later entry simply wins.
std::optional<std::string> repeated_pet_record_field(PetRecordKind kind, const base::Json& value,
                                                     std::span<const std::string> path);

// ---- writers: every key in declaration order; the caller picks the layout ----

base::Json pet_profile_json(const PetProfile& profile);
base::Json cached_server_pet_json(const CachedServerPet& pet);
// "companionId", "residentId" and "moveInDate" are left out when none.
base::Json user_pet_override_json(const UserPetOverride& entry);
base::Json user_pet_override_map_json(const UserPetOverrideMap& map);
// {"userPets", "userPetOverrides", "activePetId"}: the compact form goes into
// settings snapshots, the pretty form into user_pets/<uid>.json.
base::Json user_pet_cache_json(const UserPetCache& cache);

}  // namespace pets
