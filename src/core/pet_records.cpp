/*
 * Converts pet records to and from JSON through one table per record type, which serves both
 * reading and writing. Reading from text adds a step: the parser reports the paths of repeated
 * keys, and a repeat of a known record field fails the read. To judge such a path, the code walks
 * it from the root and tracks which kind of record or collection each step reaches. That walk
 * knows nested records by key and also by position, so the order of fields in the tables matters.
 * Values are not normalised here.
 */
#include "core/pet_records.hpp"

#include "base/record_codec.hpp"
#include "base/strict_json.hpp"

#include <algorithm>

namespace pets {
namespace {

using base::Json;

namespace codec = base::codec;
using codec::Emit;
using codec::field;
using codec::or_null;
using codec::Record;
using codec::text;

// Keys are read in the order the text gives them and unknown ones skipped;
// nothing is required, a field left out keeps its default.
codec::RecordRules rules(std::string_view name) {
    codec::RecordRules out;
    out.name = name;
    out.too_long = codec::RecordRules::TooLong::fewer;
    return out;
}

codec::Kind<TextList> text_list() { return codec::list(text()); }

// The table is a function-local static, built once on first use and then shared; C++ makes that
// first construction thread-safe. Tables that nest this one call the function, so the inner table
// exists before the outer one needs it.
const Record<PetPoseReferencePath>& pose_record() {
    using R = PetPoseReferencePath;
    static const Record<R> record(rules("struct PetPoseReferencePath"),
                                  {
                                      field("poseNumber", &R::pose_number, codec::whole<std::uint64_t>("usize")),
                                      field("photoPath", &R::photo_path, or_null(text())),
                                  });
    return record;
}

const Record<PetReferenceSelection>& selection_record() {
    using R = PetReferenceSelection;
    // Field order counts: the array form numbers the fields from 0, and child_kind expects the
    // pose list at 4. Inserting a field before it means changing that number too.
    static const Record<R> record(
        rules("struct PetReferenceSelection"),
        {
            field("sourcePhotoSignature", &R::source_photo_signature, text()),
            field("acceptedPhotoPaths", &R::accepted_photo_paths, text_list()),
            field("skippedPhotoPaths", &R::skipped_photo_paths, text_list()),
            field("identityAnchorPath", &R::identity_anchor_path, or_null(text())),
            field("poseReferencePaths", &R::pose_reference_paths, codec::list(pose_record().kind())),
            field("summary", &R::summary, or_null(text())),
            field("identityFeatures", &R::identity_features, or_null(text())),
        });
    return record;
}

const Record<PetProfile>& profile_record() {
    using R = PetProfile;
    // The reference selection must stay at position 10, counted from 0, because child_kind uses
    // that number for profiles and overrides alike.
    static const Record<R> record(
        rules("struct PetProfile"),
        {
            field("id", &R::id, text()),
            field("serverId", &R::server_id, or_null(text())),
            field("source", &R::source, text()),
            field("name", &R::name, text()),
            field("age", &R::age, text()),
            field("birthday", &R::birthday, text()),
            field("sex", &R::sex, text()),
            field("breed", &R::breed, text()),
            field("species", &R::species, or_null(text())),
            field("sourcePhotoPaths", &R::source_photo_paths, text_list()),
            field("referenceSelection", &R::reference_selection, or_null(selection_record().kind())),
            field("generatedImagePaths", &R::generated_image_paths, text_list()),
            field("generatedVideoPaths", &R::generated_video_paths, text_list()),
            field("petVideoPath", &R::pet_video_path, or_null(text())),
            field("temperament", &R::temperament, text()),
            field("ageGroup", &R::age_group, text()),
            field("mealTimes", &R::meal_times, text_list()),
            field("sleepWindow", &R::sleep_window, text_list()),
            field("playPreference", &R::play_preference, codec::f64()),
            field("attentionSeeking", &R::attention_seeking, codec::f64()),
        });
    return record;
}

const Record<CachedServerPet>& server_pet_record() {
    using R = CachedServerPet;
    // Species, sex and status are plain texts at this level, and the age is a 32-bit integer
    // without a range. Narrowing them to the accepted values is left to normalize_server_pet.
    static const Record<R> record(rules("struct CachedServerPet"),
                                  {
                                      field("serverId", &R::server_id, text()),
                                      field("name", &R::name, text()),
                                      field("species", &R::species, or_null(text())),
                                      field("breed", &R::breed, or_null(text())),
                                      field("ageYears", &R::age_years, or_null(codec::i32())),
                                      field("sex", &R::sex, or_null(text())),
                                      field("updatedAt", &R::updated_at, text()),
                                      field("generationStatus", &R::generation_status, or_null(text())),
                                      field("source", &R::source, text()),
                                      field("companionId", &R::companion_id, or_null(text())),
                                      field("residentId", &R::resident_id, or_null(text())),
                                      field("moveInDate", &R::move_in_date, or_null(text())),
                                      field("displayImageUrl", &R::display_image_url, or_null(text())),
                                      field("homeDenImageUrl", &R::home_den_image_url, or_null(text())),
                                      field("referenceImageUrls", &R::reference_image_urls, text_list()),
                                  });
    return record;
}

// The adoption identity is written only when the user holds one.
const Record<UserPetOverride>& override_record() {
    using R = UserPetOverride;
    // Ten fields stand before the reference selection here as in the profile table, which lets
    // both share position 10 in child_kind. A field added to one table ahead of it breaks that
    // agreement.
    static const Record<R> record(
        rules("struct UserPetOverride"),
        {
            field("sex", &R::sex, text()),
            field("breed", &R::breed, text()),
            field("temperament", &R::temperament, text()),
            field("ageGroup", &R::age_group, text()),
            field("birthday", &R::birthday, text()),
            field("mealTimes", &R::meal_times, text_list()),
            field("sleepWindow", &R::sleep_window, text_list()),
            field("playPreference", &R::play_preference, codec::f64()),
            field("attentionSeeking", &R::attention_seeking, codec::f64()),
            field("sourcePhotoPaths", &R::source_photo_paths, text_list()),
            field("referenceSelection", &R::reference_selection, or_null(selection_record().kind())),
            field("generatedImagePaths", &R::generated_image_paths, text_list()),
            field("generatedVideoPaths", &R::generated_video_paths, text_list()),
            field("petVideoPath", &R::pet_video_path, or_null(text())),
            field("companionId", &R::companion_id, or_null(text()), codec::Need::optional, Emit::when_set),
            field("residentId", &R::resident_id, or_null(text()), codec::Need::optional, Emit::when_set),
            field("moveInDate", &R::move_in_date, or_null(text()), codec::Need::optional, Emit::when_set),
        });
    return record;
}

// The keys of this map are data, not field names, so they are not checked against a table.
codec::Kind<UserPetOverrideMap> override_map() { return codec::map(override_record().kind()); }

const Record<UserPetCache>& cache_record() {
    using R = UserPetCache;
    // The first two positions, 0 and 1, are repeated in child_kind and must change together with
    // this order.
    static const Record<R> record(rules("struct UserPetCache"),
                                  {
                                      field("userPets", &R::user_pets, codec::list(server_pet_record().kind())),
                                      field("userPetOverrides", &R::user_pet_overrides, override_map()),
                                      field("activePetId", &R::active_pet_id, or_null(text())),
                                  });
    return record;
}

// ---- repeated keys in JSON text ----

bool is_record_field(PetRecordKind kind, std::string_view key) {
    switch (kind) {
        case PetRecordKind::Profile: return profile_record().has_field(key);
        case PetRecordKind::ServerPet: return server_pet_record().has_field(key);
        case PetRecordKind::Override: return override_record().has_field(key);
        case PetRecordKind::Selection: return selection_record().has_field(key);
        case PetRecordKind::Pose: return pose_record().has_field(key);
        case PetRecordKind::Cache: return cache_record().has_field(key);
        // A repeated key directly in the override map is therefore not reported as a repeated
        // field, while a repeated field inside one of its entries is.
        default: return false;  // lists hold no keys; a map's keys are its entries
    }
}

// What the member at `step` of a value of `kind` holds, when it is a pet record
// or a collection of them; the object form names it, the array form numbers it.
std::optional<PetRecordKind> child_kind(PetRecordKind kind, bool object_form, const std::string& step) {
    // A step is compared with the key in object form and with the number in array form. For a
    // profile, "10" leads to the selection only when the profile is an array.
    auto is = [&](std::string_view key, std::string_view index) { return step == (object_form ? key : index); };
    switch (kind) {
        case PetRecordKind::Cache:
            if (is("userPets", "0")) return PetRecordKind::ServerPetList;
            if (is("userPetOverrides", "1")) return PetRecordKind::OverrideMap;
            return std::nullopt;
        case PetRecordKind::Profile:
        case PetRecordKind::Override:
            if (is("referenceSelection", "10")) return PetRecordKind::Selection;
            return std::nullopt;
        case PetRecordKind::Selection:
            if (is("poseReferencePaths", "4")) return PetRecordKind::PoseList;
            return std::nullopt;
        // For collections the step itself is not examined, since all members have the same kind;
        // member_at then decides whether the member exists.
        case PetRecordKind::ProfileList: return PetRecordKind::Profile;
        case PetRecordKind::ServerPetList: return PetRecordKind::ServerPet;
        case PetRecordKind::OverrideMap: return PetRecordKind::Override;
        case PetRecordKind::PoseList: return PetRecordKind::Pose;
        // Poses and server pets contain no further pet records, so a path that goes deeper into
        // them ends here.
        default: return std::nullopt;
    }
}

// Answers a pointer into the container, valid only while that container lives unchanged, or
// nullptr when the step leads nowhere.
const Json* member_at(const Json& container, const std::string& step) {
    if (container.is_object()) {
        auto found = container.find(step);
        return found == container.end() ? nullptr : &*found;
    }
    // These tests keep std::stoul from throwing. An empty step needs its own test because all_of
    // accepts it, and nine digits give at most 999999999, which fits a 32-bit unsigned long.
    if (!container.is_array() || step.empty() || step.size() > 9 ||
        !std::all_of(step.begin(), step.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return nullptr;
    }
    const auto index = std::stoul(step);
    return index < container.size() ? &container[index] : nullptr;
}

// Here Record is the pet type being read; the template parameter hides the codec's Record. The
// reader's type is checked against it by the compiler, but `kind` is not, so each caller must pass
// the kind that belongs to its reader.
template <class Record>
base::Result<Record> read_text_form(std::string_view text, PetRecordKind kind,
                                    base::Result<Record> (*read_value)(const Json&)) {
    auto parsed = base::parse_strict_json(base::skip_utf8_bom(text));
    if (!parsed) return base::fail(parsed.error());
    // Repeats are judged before the value is read, so a repeated field is reported ahead of a
    // wrong type elsewhere. The first path that names a record field ends the read; other repeats
    // are passed over.
    for (const auto& path : parsed->repeated_keys) {
        if (auto field = repeated_pet_record_field(kind, parsed->value, path)) {
            return base::fail(codec::duplicate_field(*field));
        }
    }
    return read_value(parsed->value);
}

}  // namespace

// The value readers go straight to the table. The check for repeated keys belongs to the text
// readers, which have the parser's list of paths.
base::Result<PetProfile> read_pet_profile_value(const Json& value) { return profile_record().read(value); }

base::Result<CachedServerPet> read_cached_server_pet_value(const Json& value) {
    return server_pet_record().read(value);
}

base::Result<UserPetOverride> read_user_pet_override_value(const Json& value) { return override_record().read(value); }

base::Result<UserPetOverrideMap> read_user_pet_override_map_value(const Json& value) {
    return override_map().read(value);
}

base::Result<std::vector<CachedServerPet>> read_cached_server_pet_list_value(const Json& value) {
    // The list kind is made for this call around the shared pet table, so a pet reads the same
    // here as inside a cache.
    return codec::list(server_pet_record().kind()).read(value);
}

base::Result<UserPetCache> read_user_pet_cache_value(const Json& value) { return cache_record().read(value); }

base::Result<PetProfile> read_pet_profile_text(std::string_view text) {
    return read_text_form<PetProfile>(text, PetRecordKind::Profile, read_pet_profile_value);
}
base::Result<CachedServerPet> read_cached_server_pet_text(std::string_view text) {
    return read_text_form<CachedServerPet>(text, PetRecordKind::ServerPet, read_cached_server_pet_value);
}
base::Result<UserPetOverride> read_user_pet_override_text(std::string_view text) {
    return read_text_form<UserPetOverride>(text, PetRecordKind::Override, read_user_pet_override_value);
}
base::Result<UserPetCache> read_user_pet_cache_text(std::string_view text) {
    return read_text_form<UserPetCache>(text, PetRecordKind::Cache, read_user_pet_cache_value);
}

// Answers the repeated key when the path ends at a field of a pet record. In a cache, the path
// "userPets", "0", "name" goes from Cache to ServerPetList to ServerPet, where "name" is a field,
// so "name" is returned.
std::optional<std::string> repeated_pet_record_field(PetRecordKind kind, const Json& value,
                                                    std::span<const std::string> path) {
    if (path.empty()) return std::nullopt;
    const Json* node = &value;
    // The last step is left out because it names the repeated key itself; the walk stops at the
    // object that holds it.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        // The kind is looked up before `node` moves on, because the step has to be read in the
        // form of the container it belongs to.
        auto next = child_kind(kind, node->is_object(), path[i]);
        if (!next) return std::nullopt;
        node = member_at(*node, path[i]);
        if (node == nullptr) return std::nullopt;
        kind = *next;
    }
    // Only objects have keys to repeat, and a key the record does not know is no error, since
    // unknown keys are skipped when reading.
    if (!node->is_object() || !is_record_field(kind, path.back())) return std::nullopt;
    return path.back();
}

// The writers use the same tables as the readers, so a field added to a table is both read and
// written. They write the record as it stands; a caller who wants consistent values normalises it
// first.
Json pet_profile_json(const PetProfile& profile) { return profile_record().write(profile); }

Json cached_server_pet_json(const CachedServerPet& pet) { return server_pet_record().write(pet); }

Json user_pet_override_json(const UserPetOverride& entry) { return override_record().write(entry); }

Json user_pet_override_map_json(const UserPetOverrideMap& map) { return override_map().write(map); }

Json user_pet_cache_json(const UserPetCache& cache) { return cache_record().write(cache); }

}  // namespace pets
