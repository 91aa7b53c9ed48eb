/*
 * Turns pet records into consistent ones by trimming texts, replacing unknown words and numbers
 * with defaults, and dropping entries that no longer fit. Small helpers handle one value or list
 * each, and the record functions apply them field by field. Photo lists are cleaned before the
 * reference selection is checked, because the selection is compared with the cleaned paths. In the
 * cache, pets come first, since their ids decide which overrides and which active pet may stay. No
 * state is shared apart from the constant default times.
 */
#include "core/pet_normalize.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace pets {
namespace {

std::string trimmed(std::string_view text) { return std::string(base::trim_unicode_space(text)); }

// One part of a clock time: an optional "+", then ASCII digits; its value when
// it is below `limit`.
bool is_clock_part_below(std::string_view part, unsigned limit) {
    // Only one plus is removed: "+8" passes, while "++8" fails the digit test and "+" alone is
    // empty.
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return false;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // Leading zeros of any count are allowed; what is left must stay short.
    while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
    // Two digits at most keep the value within 99, so the sum below cannot overflow. "0007"
    // shrinks to "7" and "000" to "0", while "100" is refused here.
    if (part.size() > 2) return false;
    unsigned value = 0;
    for (char c : part) value = value * 10 + static_cast<unsigned>(c - '0');
    return value < limit;
}

TextList normalize_time_list(TextList list, const TextList& fallback) {
    TextList kept = filter_valid_times(std::move(list));
    // The fallback replaces the list only when no valid time is left: {"08:30", "soon"} becomes
    // {"08:30"}, while {"soon"} becomes the whole fallback.
    return kept.empty() ? fallback : kept;
}

// Words are compared exactly, without trimming or case folding, so "Male" ends as "unknown". The
// results map to themselves, which keeps the function idempotent.
std::string normalize_sex(const std::string& sex) {
    if (sex == "boy" || sex == "girl" || sex == "unknown") return sex;
    if (sex == "male") return "boy";
    if (sex == "female") return "girl";
    return "unknown";
}

std::string normalize_temperament(const std::string& value) {
    return value == "lazy" || value == "active" || value == "balanced" ? value : "balanced";
}

std::string normalize_age_group(const std::string& value) {
    return value == "kitten" || value == "adult" || value == "senior" ? value : "adult";
}

double normalize_weight(double value, double fallback) {
    // This must come before the clamp, which would let NaN through. Infinities take the fallback
    // too, while finite values go to the nearest bound: 1.7 becomes 1.0.
    if (!std::isfinite(value)) return fallback;
    return std::clamp(value, 0.0, 1.0);
}

// The trimmed text when it is one of `allowed`, else none.
std::optional<std::string> one_of(const std::optional<std::string>& text,
                                  std::initializer_list<std::string_view> allowed) {
    if (!text) return std::nullopt;
    std::string value = trimmed(*text);
    for (auto word : allowed) {
        if (value == word) return value;
    }
    return std::nullopt;
}

const TextList kDefaultMealTimes{"08:30", "18:30"};
const TextList kDefaultSleepWindow{"23:30", "07:00"};

}  // namespace

std::optional<std::string> normalize_optional_text(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    std::string value = trimmed(*text);
    if (value.empty()) return std::nullopt;
    return value;
}

TextList clean_text_list(TextList list) { return clean_text_list_limited(std::move(list), SIZE_MAX); }

TextList clean_text_list_limited(TextList list, std::size_t limit) {
    TextList kept;
    for (auto& text : list) {
        // The limit counts kept texts, so blanks use up no place: with limit 2, {" ", "a", "b",
        // "c"} gives {"a", "b"}.
        if (kept.size() >= limit) break;
        std::string value = trimmed(text);
        if (!value.empty()) kept.push_back(std::move(value));
    }
    return kept;
}

bool is_valid_clock_time(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    // The split is at the first colon, so "8:30:00" fails because "30:00" is not all digits. "8:5"
    // is valid and "24:00" is not.
    return is_clock_part_below(text.substr(0, colon), 24) && is_clock_part_below(text.substr(colon + 1), 60);
}

TextList filter_valid_times(TextList list) {
    TextList kept;
    for (auto& text : list) {
        std::string value = trimmed(text);
        // A valid time keeps its own spelling apart from the trimming; "8:5" is not padded to
        // "08:05".
        if (is_valid_clock_time(value)) kept.push_back(std::move(value));
    }
    return kept;
}

std::optional<PetReferenceSelection> normalize_reference_selection(PetReferenceSelection selection,
                                                                   const TextList& photo_paths) {
    std::string signature;
    for (std::size_t i = 0; i < photo_paths.size() && i < kMaxSourcePhotos; ++i) {
        if (i > 0) signature += '\n';
        signature += photo_paths[i];
    }
    // The comparison is exact, so adding, removing or reordering a photo among the first eight
    // discards the whole selection. Paths "a" and "b" need the signature "a", line feed, "b"; the
    // same two in the other order no longer match.
    if (selection.source_photo_signature != signature) return std::nullopt;

    const std::unordered_set<std::string> sources(photo_paths.begin(), photo_paths.end());
    TextList accepted;
    for (auto& path : selection.accepted_photo_paths) {
        // Accepted paths are not trimmed here, so they must equal a photo path byte for byte.
        // Order and repeats are kept.
        if (sources.contains(path)) accepted.push_back(std::move(path));
    }
    if (accepted.empty()) return std::nullopt;
    // The set holds its own copies, so it stays usable whatever is later moved out of the list.
    const std::unordered_set<std::string> accepted_set(accepted.begin(), accepted.end());

    // The anchor must be one of the accepted photos. A missing or outdated one is replaced by the
    // first accepted path, which exists because an empty list has already returned.
    if (!selection.identity_anchor_path || !accepted_set.contains(*selection.identity_anchor_path)) {
        selection.identity_anchor_path = accepted.front();
    }

    std::vector<PetPoseReferencePath> poses;
    for (auto& pose : selection.pose_reference_paths) {
        // A pose with a number outside 1 to 8 is dropped entirely. One whose photo is not accepted
        // stays in the list but loses its path.
        if (pose.pose_number < 1 || pose.pose_number > 8) continue;
        if (pose.photo_path && !accepted_set.contains(*pose.photo_path)) pose.photo_path.reset();
        poses.push_back(std::move(pose));
    }
    selection.pose_reference_paths = std::move(poses);

    TextList skipped;
    for (auto& path : selection.skipped_photo_paths) {
        // A path cannot end up both accepted and skipped: acceptance wins, and paths that are no
        // longer photos go.
        if (sources.contains(path) && !accepted_set.contains(path)) skipped.push_back(std::move(path));
    }
    selection.skipped_photo_paths = std::move(skipped);
    selection.accepted_photo_paths = std::move(accepted);

    // The summary is the service's prose: kept as written unless it says nothing.
    if (selection.summary && base::trim_unicode_space(*selection.summary).empty()) selection.summary.reset();
    selection.identity_features = normalize_optional_text(std::move(selection.identity_features));
    return selection;
}

PetProfile normalize_pet_profile(PetProfile profile) {
    profile.id = trimmed(profile.id);
    profile.server_id = normalize_optional_text(std::move(profile.server_id));
    // The id has been trimmed above, but the source is compared as it came. Whatever does not
    // match one of these three tests is stored as "user".
    const bool builtin = profile.id == "builtin-dog" || profile.id == "builtin-cat" || profile.source == "builtin";
    profile.source = builtin ? "builtin" : "user";
    profile.name = trimmed(profile.name);
    profile.age = trimmed(profile.age);
    profile.breed = trimmed(profile.breed);
    profile.birthday.clear();
    profile.sex = normalize_sex(profile.sex);
    profile.species = one_of(profile.species, {"cat", "dog"});
    // Cleaning must come before the selection check below, which builds its signature from this
    // list and looks its paths up in it.
    profile.source_photo_paths = clean_text_list_limited(std::move(profile.source_photo_paths), kMaxSourcePhotos);
    if (profile.reference_selection) {
        profile.reference_selection =
            normalize_reference_selection(std::move(*profile.reference_selection), profile.source_photo_paths);
    }
    profile.generated_image_paths = clean_text_list(std::move(profile.generated_image_paths));
    profile.generated_video_paths = clean_text_list(std::move(profile.generated_video_paths));
    profile.pet_video_path = normalize_optional_text(std::move(profile.pet_video_path));
    profile.temperament = normalize_temperament(profile.temperament);
    profile.age_group = normalize_age_group(profile.age_group);
    profile.meal_times = normalize_time_list(std::move(profile.meal_times), kDefaultMealTimes);
    profile.sleep_window = normalize_time_list(std::move(profile.sleep_window), kDefaultSleepWindow);
    profile.play_preference = normalize_weight(profile.play_preference, 0.5);
    profile.attention_seeking = normalize_weight(profile.attention_seeking, 0.45);
    return profile;
}

std::vector<PetProfile> collect_normalized_pet_profiles(std::vector<PetProfile> profiles) {
    for (auto& profile : profiles) profile = normalize_pet_profile(std::move(profile));
    return profiles;
}

UserPetOverride normalize_user_pet_override(UserPetOverride entry) {
    entry.sex = normalize_sex(entry.sex);
    entry.breed.clear();
    entry.birthday.clear();
    entry.temperament = normalize_temperament(entry.temperament);
    entry.age_group = normalize_age_group(entry.age_group);
    entry.meal_times = normalize_time_list(std::move(entry.meal_times), kDefaultMealTimes);
    entry.sleep_window = normalize_time_list(std::move(entry.sleep_window), kDefaultSleepWindow);
    entry.source_photo_paths = clean_text_list_limited(std::move(entry.source_photo_paths), kMaxSourcePhotos);
    if (entry.reference_selection) {
        // An outdated selection makes this assignment empty the field, while the rest of the
        // override is kept.
        entry.reference_selection =
            normalize_reference_selection(std::move(*entry.reference_selection), entry.source_photo_paths);
    }
    entry.generated_image_paths = clean_text_list(std::move(entry.generated_image_paths));
    entry.generated_video_paths = clean_text_list(std::move(entry.generated_video_paths));
    entry.pet_video_path = normalize_optional_text(std::move(entry.pet_video_path));
    entry.companion_id = normalize_optional_text(std::move(entry.companion_id));
    entry.resident_id = normalize_optional_text(std::move(entry.resident_id));
    entry.move_in_date = normalize_optional_text(std::move(entry.move_in_date));
    entry.play_preference = normalize_weight(entry.play_preference, 0.5);
    entry.attention_seeking = normalize_weight(entry.attention_seeking, 0.45);
    return entry;
}

std::optional<CachedServerPet> normalize_server_pet(CachedServerPet pet) {
    pet.server_id = trimmed(pet.server_id);
    if (pet.server_id.empty()) return std::nullopt;
    pet.name = trimmed(pet.name);
    pet.updated_at = trimmed(pet.updated_at);
    // Every source other than "adopted" falls back to "user", including a blank one.
    pet.source = trimmed(pet.source) == "adopted" ? "adopted" : "user";
    pet.reference_image_urls = clean_text_list(std::move(pet.reference_image_urls));
    pet.species = one_of(pet.species, {"cat", "dog", "other"});
    pet.breed = normalize_optional_text(std::move(pet.breed));
    // Unlike in profiles and overrides, the text is trimmed first and an unrecognised sex becomes
    // absent instead of "unknown".
    if (pet.sex) {
        const std::string sex = trimmed(*pet.sex);
        if (sex == "female" || sex == "girl") {
            pet.sex = "girl";
        } else if (sex == "male" || sex == "boy") {
            pet.sex = "boy";
        } else {
            pet.sex.reset();
        }
    }
    // Both ends count as valid, so 0 and 50 stay. Values outside become absent; they are not
    // pulled to the nearest bound.
    if (pet.age_years && (*pet.age_years < 0 || *pet.age_years > 50)) pet.age_years.reset();
    pet.generation_status = one_of(pet.generation_status, {"generating", "setup", "ready"});
    pet.companion_id = normalize_optional_text(std::move(pet.companion_id));
    pet.resident_id = normalize_optional_text(std::move(pet.resident_id));
    pet.move_in_date = normalize_optional_text(std::move(pet.move_in_date));
    pet.display_image_url = normalize_optional_text(std::move(pet.display_image_url));
    pet.home_den_image_url = normalize_optional_text(std::move(pet.home_den_image_url));
    return pet;
}

std::vector<CachedServerPet> collect_server_pets(std::vector<CachedServerPet> pets) {
    std::vector<CachedServerPet> kept;
    kept.reserve(pets.size());
    for (auto& pet : pets) {
        if (auto normalized = normalize_server_pet(std::move(pet))) kept.push_back(std::move(*normalized));
    }
    return kept;
}

namespace {

// Shared by both public forms; a null `server_ids` means that no id is filtered out. The pointer
// is only read during the call.
UserPetOverrideMap merge_override_map(UserPetOverrideMap map, const std::set<std::string>* server_ids) {
    UserPetOverrideMap merged;
    std::set<std::string> exact;  // keys that came in already trimmed
    for (auto& [key, entry] : map) {
        std::string id = trimmed(key);
        if (id.empty()) continue;
        if (server_ids != nullptr && !server_ids->contains(id)) continue;
        const bool is_exact = id == key;
        auto found = merged.find(id);
        if (found == merged.end()) {
            if (is_exact) exact.insert(id);
            // The first key that trims to an id takes the place, whether it was exact or not.
            merged.emplace(std::move(id), normalize_user_pet_override(std::move(entry)));
        } else if (is_exact && !exact.contains(id)) {
            // An exact key replaces an entry that came from an untrimmed one. With " p1", "p1" and
            // "p1 " in that order, the first is inserted, the second overwrites it and the third
            // changes nothing.
            found->second = normalize_user_pet_override(std::move(entry));
            exact.insert(std::move(id));
        }
    }
    return merged;
}

}  // namespace

UserPetOverrideMap normalize_override_map(UserPetOverrideMap map) { return merge_override_map(std::move(map), nullptr); }

UserPetOverrideMap normalize_override_map_for_pets(UserPetOverrideMap map, const std::set<std::string>& server_ids) {
    return merge_override_map(std::move(map), &server_ids);
}

UserPetCache normalize_user_pet_cache(UserPetCache cache) {
    // Pets must be normalised before the ids are collected, so that overrides and the active pet
    // are matched against trimmed ids.
    cache.user_pets = collect_server_pets(std::move(cache.user_pets));
    std::set<std::string> ids;
    for (const auto& pet : cache.user_pets) ids.insert(pet.server_id);
    cache.user_pet_overrides = normalize_override_map_for_pets(std::move(cache.user_pet_overrides), ids);
    if (cache.active_pet_id) {
        std::string active = trimmed(*cache.active_pet_id);
        // A blank active id also ends as absent, because pets with blank ids were dropped and the
        // set cannot contain one.
        cache.active_pet_id = ids.contains(active) ? std::optional<std::string>(std::move(active)) : std::nullopt;
    }
    return cache;
}

}  // namespace pets
