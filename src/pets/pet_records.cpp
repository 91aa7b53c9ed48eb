/*
 * Reads pet records from JSON and normalizes them, with each record holding its whole JSON object.
 * The readers check only the shape and the few members interpreted here, so other members are
 * carried along unexamined. Normalizing is a separate, later step: it trims ids and keys, settles
 * a profile's source, and drops account pets and overrides that are left without an id.
 */
#include "pets/pet_records.hpp"

#include "base/strict_json.hpp"
#include "base/text.hpp"

#include <string_view>

namespace pets {
namespace {

std::string text_member(const base::Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return "";
    return found->get<std::string>();
}

// Pages have sent a record's fields as a JSON array before; that form cannot
// carry member names, so it is refused by name rather than as a vague type error.
base::Status require_object(const base::Json& value, std::string_view record) {
    if (value.is_object()) return base::ok();
    if (value.is_array()) {
        return base::fail("invalid type: sequence, expected " + std::string(record) +
                          " as a JSON object (the array form is not accepted)");
    }
    return base::fail(base::invalid_type(value, record));
}

// An absent member passes, but one that is present as null or a number is refused. After reading,
// an empty text from the accessors therefore means absent or really empty, not a wrong type.
base::Status require_text_member(const base::Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_string()) return base::ok();
    return base::fail(base::invalid_type(*found, "a string") + " for `" + key + "`");
}

}  // namespace

std::string PetProfile::id() const { return text_member(object_, "id"); }
std::string PetProfile::source() const { return text_member(object_, "source"); }
void PetProfile::set_id(std::string id) { object_["id"] = std::move(id); }
void PetProfile::set_source(std::string source) { object_["source"] = std::move(source); }

std::string CachedServerPet::server_id() const { return text_member(object_, "serverId"); }
void CachedServerPet::set_server_id(std::string server_id) { object_["serverId"] = std::move(server_id); }

base::Result<PetProfile> read_pet_profile_value(const base::Json& value) {
    // The shape is checked first because the member checks look up keys, which needs an object.
    if (auto shape = require_object(value, "struct PetProfile"); !shape) return base::fail(shape.error());
    for (const char* key : {"id", "source"}) {
        if (auto member = require_text_member(value, key); !member) return base::fail(member.error());
    }
    return PetProfile(value);
}

base::Result<CachedServerPet> read_cached_server_pet_value(const base::Json& value) {
    if (auto shape = require_object(value, "struct CachedServerPet"); !shape) return base::fail(shape.error());
    // A missing serverId is accepted here; normalize_server_pet drops such an entry later.
    if (auto member = require_text_member(value, "serverId"); !member) return base::fail(member.error());
    return CachedServerPet(value);
}

base::Result<UserPetOverride> read_user_pet_override_value(const base::Json& value) {
    if (auto shape = require_object(value, "struct UserPetOverride"); !shape) return base::fail(shape.error());
    return UserPetOverride(value);
}

PetProfile normalize_pet_profile(PetProfile profile) {
    const std::string id(base::trim_unicode_space(profile.id()));
    // The source must be exactly "builtin", while the id is compared after trimming, so "
    // builtin-dog " counts as built in even when its source says "user".
    const bool builtin = profile.source() == "builtin" || id == "builtin-dog" || id == "builtin-cat";

    // Rebuilt so that the id leads, whatever order the page used; every other
    // member, source included, keeps its place.
    base::Json rebuilt = base::Json::object();
    rebuilt["id"] = id;
    // Values are moved out of the old object, which is replaced as a whole after the loop. For
    // example, {"name":"Rex","id":" p1 "} becomes {"id":"p1","name":"Rex","source":"user"}.
    for (auto& member : profile.object_.items()) {
        if (member.key() == "id") continue;
        if (member.key() == "source") {
            rebuilt["source"] = builtin ? "builtin" : "user";
        } else {
            rebuilt[member.key()] = std::move(member.value());
        }
    }
    // A profile that had no source gets one at the end, so a normalized profile has both members.
    if (!rebuilt.contains("source")) rebuilt["source"] = builtin ? "builtin" : "user";
    profile.object_ = std::move(rebuilt);
    return profile;
}

std::vector<PetProfile> collect_normalized_pet_profiles(std::vector<PetProfile> profiles) {
    // Order and number of profiles stay the same; profiles with equal ids are not merged.
    for (auto& profile : profiles) profile = normalize_pet_profile(std::move(profile));
    return profiles;
}

std::optional<CachedServerPet> normalize_server_pet(CachedServerPet pet) {
    auto found = pet.json().find("serverId");
    if (found == pet.json().end() || !found->is_string()) return std::nullopt;
    // Copied into its own string, because the trimmed view points into the member that
    // set_server_id is about to overwrite.
    const std::string server_id(base::trim_unicode_space(found->get_ref<const std::string&>()));
    if (server_id.empty()) return std::nullopt;
    pet.set_server_id(server_id);
    return pet;
}

std::vector<CachedServerPet> collect_server_pets(std::vector<CachedServerPet> pets) {
    std::vector<CachedServerPet> kept;
    kept.reserve(pets.size());
    for (auto& pet : pets) {
        // Entries without a usable serverId disappear and the rest keep their order. Two entries
        // with the same serverId are both kept.
        if (auto normalized = normalize_server_pet(std::move(pet))) kept.push_back(std::move(*normalized));
    }
    return kept;
}

UserPetOverrideMap derive_pet_profile_map(UserPetOverrideMap overrides) {
    UserPetOverrideMap derived;
    for (auto& [key, value] : overrides) {
        std::string trimmed(base::trim_unicode_space(key));
        if (trimmed.empty()) continue;
        // The map is walked in key order and emplace does not replace an existing entry. Given "
        // a" and "a", the space sorts first, so the value under " a" is kept for "a" and the other
        // is dropped.
        derived.emplace(std::move(trimmed), std::move(value));
    }
    return derived;
}

}  // namespace pets
