#pragma once
// Normalisation of the pet records: pure functions that take a record by value,
// return the consistent record and never fail. Each is idempotent: normalising
// a normalised record gives the same record. Trimming removes Unicode white
// space at both ends.
#include "core/pet_records.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pets {

// At most this many source photos are kept per pet.
inline constexpr std::size_t kMaxSourcePhotos = 8;

// Absent stays absent; a present text is trimmed and becomes absent when blank.
std::optional<std::string> normalize_optional_text(std::optional<std::string> text);
// Every text trimmed, blank ones dropped; order and repeats stay.
TextList clean_text_list(TextList list);
// As clean_text_list, keeping at most `limit` texts.
TextList clean_text_list_limited(TextList list, std::size_t limit);
// "H:M" with each part an optional "+" and one or more ASCII digits, hour below
// 24 and minute below 60 (leading zeros allowed).
bool is_valid_clock_time(std::string_view text);
// Each text trimmed and kept when it is a valid clock time.
TextList filter_valid_times(TextList list);

// The selection when it still fits `photo_paths` (its signature is the first
// eight paths joined by line feeds and some accepted photo is still a photo),
// reconciled with them; none otherwise.
std::optional<PetReferenceSelection> normalize_reference_selection(PetReferenceSelection selection,
                                                                   const TextList& photo_paths);

PetProfile normalize_pet_profile(PetProfile profile);
std::vector<PetProfile> collect_normalized_pet_profiles(std::vector<PetProfile> profiles);

UserPetOverride normalize_user_pet_override(UserPetOverride entry);

// None when the trimmed serverId is blank.
std::optional<CachedServerPet> normalize_server_pet(CachedServerPet pet);
std::vector<CachedServerPet> collect_server_pets(std::vector<CachedServerPet> pets);

// Keys trimmed (blank ones dropped) and every override normalised. When several
// keys trim to the same serverId the one written exactly so wins, otherwise the
// first in byte order, so an edit is never lost at random.
UserPetOverrideMap normalize_override_map(UserPetOverrideMap map);
// As normalize_override_map, keeping only the serverIds in `server_ids`.
UserPetOverrideMap normalize_override_map_for_pets(UserPetOverrideMap map, const std::set<std::string>& server_ids);
// The settings' name for the override map normalisation.
inline UserPetOverrideMap derive_pet_profile_map(UserPetOverrideMap map) {
    return normalize_override_map(std::move(map));
}

// Pets normalised (blank serverIds dropped; repeated serverIds stay), overrides
// only for listed pets, the active pet only when it is listed.
UserPetCache normalize_user_pet_cache(UserPetCache cache);

}  // namespace pets
