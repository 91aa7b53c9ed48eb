#include "core/pet_records.hpp"

#include "base/strict_json.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace pets {
namespace {

using base::Json;

// ---- one reader per kind of value ----

base::Status read_text(const Json& value, std::string& out) {
    if (!value.is_string()) return base::fail(base::invalid_type(value, "a string"));
    out = value.get<std::string>();
    return base::ok();
}

base::Status read_optional_text(const Json& value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return base::ok();
    }
    if (!value.is_string()) return base::fail(base::invalid_type(value, "a string"));
    out = value.get<std::string>();
    return base::ok();
}

base::Status read_text_list(const Json& value, TextList& out) {
    if (!value.is_array()) return base::fail(base::invalid_type(value, "a sequence"));
    TextList list;
    list.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return base::fail(base::invalid_type(element, "a string"));
        list.push_back(element.get<std::string>());
    }
    out = std::move(list);
    return base::ok();
}

// Any JSON number: an integer becomes the nearest double.
base::Status read_f64(const Json& value, double& out) {
    if (!value.is_number()) return base::fail(base::invalid_type(value, "f64"));
    out = value.get<double>();
    return base::ok();
}

std::string invalid_value(const Json& value, std::string_view expected) {
    return "invalid value: " + base::describe_json_value(value) + ", expected " + std::string(expected);
}

// Whole numbers only: a literal with a fraction or exponent (even 3.0) is refused.
base::Status read_optional_i32(const Json& value, std::optional<std::int32_t>& out) {
    if (value.is_null()) {
        out.reset();
        return base::ok();
    }
    if (!value.is_number_integer()) return base::fail(base::invalid_type(value, "i32"));
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) {
            return base::fail(invalid_value(value, "i32"));
        }
        out = static_cast<std::int32_t>(value.get<std::uint64_t>());
        return base::ok();
    }
    const auto number = value.get<std::int64_t>();
    if (number < low || number > high) return base::fail(invalid_value(value, "i32"));
    out = static_cast<std::int32_t>(number);
    return base::ok();
}

base::Status read_count(const Json& value, std::uint64_t& out) {
    if (!value.is_number_integer()) return base::fail(base::invalid_type(value, "usize"));
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
        return base::fail(invalid_value(value, "usize"));
    }
    out = value.get<std::uint64_t>();
    return base::ok();
}

// ---- records from a field table ----

template <class Record>
struct Field {
    std::string_view key;
    base::Status (*read)(const Json&, Record&);
};

// The object form (keys matched exactly, unknown keys skipped, a key given
// twice refused) or the array form (values in declaration order, missing
// trailing values defaulted); anything else names the record.
template <class Record, std::size_t N>
base::Result<Record> read_fields(const Json& value, const std::array<Field<Record>, N>& table,
                                 std::string_view record_name) {
    Record record{};
    if (value.is_object()) {
        std::array<bool, N> seen{};
        for (const auto& member : value.items()) {
            for (std::size_t i = 0; i < N; ++i) {
                if (table[i].key != member.key()) continue;
                // A parsed value cannot repeat a key; this guards values built in code.
                if (seen[i]) return base::fail("duplicate field `" + std::string(table[i].key) + "`");
                seen[i] = true;
                if (auto read = table[i].read(member.value(), record); !read) return base::fail(read.error());
                break;
            }
        }
        return record;
    }
    if (value.is_array()) {
        if (value.size() > N) {
            return base::fail("invalid length " + std::to_string(value.size()) +
                              ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto read = table[i].read(value[i], record); !read) return base::fail(read.error());
        }
        return record;
    }
    return base::fail(base::invalid_type(value, record_name));
}

base::Status read_pose_list(const Json& value, std::vector<PetPoseReferencePath>& out) {
    if (!value.is_array()) return base::fail(base::invalid_type(value, "a sequence"));
    std::vector<PetPoseReferencePath> list;
    list.reserve(value.size());
    for (const auto& element : value) {
        auto pose = read_pet_pose_reference_path_value(element);
        if (!pose) return base::fail(pose.error());
        list.push_back(std::move(*pose));
    }
    out = std::move(list);
    return base::ok();
}

base::Status read_optional_selection(const Json& value, std::optional<PetReferenceSelection>& out) {
    if (value.is_null()) {
        out.reset();
        return base::ok();
    }
    auto selection = read_pet_reference_selection_value(value);
    if (!selection) return base::fail(selection.error());
    out = std::move(*selection);
    return base::ok();
}

using Pose = PetPoseReferencePath;
constexpr std::array<Field<Pose>, 2> kPoseFields = {{
    {"poseNumber", [](const Json& v, Pose& r) { return read_count(v, r.pose_number); }},
    {"photoPath", [](const Json& v, Pose& r) { return read_optional_text(v, r.photo_path); }},
}};

using Selection = PetReferenceSelection;
constexpr std::array<Field<Selection>, 7> kSelectionFields = {{
    {"sourcePhotoSignature", [](const Json& v, Selection& r) { return read_text(v, r.source_photo_signature); }},
    {"acceptedPhotoPaths", [](const Json& v, Selection& r) { return read_text_list(v, r.accepted_photo_paths); }},
    {"skippedPhotoPaths", [](const Json& v, Selection& r) { return read_text_list(v, r.skipped_photo_paths); }},
    {"identityAnchorPath",
     [](const Json& v, Selection& r) { return read_optional_text(v, r.identity_anchor_path); }},
    {"poseReferencePaths", [](const Json& v, Selection& r) { return read_pose_list(v, r.pose_reference_paths); }},
    {"summary", [](const Json& v, Selection& r) { return read_optional_text(v, r.summary); }},
    {"identityFeatures", [](const Json& v, Selection& r) { return read_optional_text(v, r.identity_features); }},
}};

constexpr std::array<Field<PetProfile>, 20> kProfileFields = {{
    {"id", [](const Json& v, PetProfile& r) { return read_text(v, r.id); }},
    {"serverId", [](const Json& v, PetProfile& r) { return read_optional_text(v, r.server_id); }},
    {"source", [](const Json& v, PetProfile& r) { return read_text(v, r.source); }},
    {"name", [](const Json& v, PetProfile& r) { return read_text(v, r.name); }},
    {"age", [](const Json& v, PetProfile& r) { return read_text(v, r.age); }},
    {"birthday", [](const Json& v, PetProfile& r) { return read_text(v, r.birthday); }},
    {"sex", [](const Json& v, PetProfile& r) { return read_text(v, r.sex); }},
    {"breed", [](const Json& v, PetProfile& r) { return read_text(v, r.breed); }},
    {"species", [](const Json& v, PetProfile& r) { return read_optional_text(v, r.species); }},
    {"sourcePhotoPaths", [](const Json& v, PetProfile& r) { return read_text_list(v, r.source_photo_paths); }},
    {"referenceSelection",
     [](const Json& v, PetProfile& r) { return read_optional_selection(v, r.reference_selection); }},
    {"generatedImagePaths", [](const Json& v, PetProfile& r) { return read_text_list(v, r.generated_image_paths); }},
    {"generatedVideoPaths", [](const Json& v, PetProfile& r) { return read_text_list(v, r.generated_video_paths); }},
    {"petVideoPath", [](const Json& v, PetProfile& r) { return read_optional_text(v, r.pet_video_path); }},
    {"temperament", [](const Json& v, PetProfile& r) { return read_text(v, r.temperament); }},
    {"ageGroup", [](const Json& v, PetProfile& r) { return read_text(v, r.age_group); }},
    {"mealTimes", [](const Json& v, PetProfile& r) { return read_text_list(v, r.meal_times); }},
    {"sleepWindow", [](const Json& v, PetProfile& r) { return read_text_list(v, r.sleep_window); }},
    {"playPreference", [](const Json& v, PetProfile& r) { return read_f64(v, r.play_preference); }},
    {"attentionSeeking", [](const Json& v, PetProfile& r) { return read_f64(v, r.attention_seeking); }},
}};

using ServerPet = CachedServerPet;
constexpr std::array<Field<ServerPet>, 15> kServerPetFields = {{
    {"serverId", [](const Json& v, ServerPet& r) { return read_text(v, r.server_id); }},
    {"name", [](const Json& v, ServerPet& r) { return read_text(v, r.name); }},
    {"species", [](const Json& v, ServerPet& r) { return read_optional_text(v, r.species); }},
    {"breed", [](const Json& v, ServerPet& r) { return read_optional_text(v, r.breed); }},
    {"ageYears", [](const Json& v, ServerPet& r) { return read_optional_i32(v, r.age_years); }},
    {"sex", [](const Json& v, ServerPet& r) { return read_optional_text(v, r.sex); }},
    {"updatedAt", [](const Json& v, ServerPet& r) { return read_text(v, r.updated_at); }},
    {"generationStatus", [](const Json& v, ServerPet& r) { return read_optional_text(v, r.generation_status); }},
    {"source", [](const Json& v, ServerPet& r) { return read_text(v, r.source); }},
    {"companionId", [](const Json& v, ServerPet& r) { return read_optional_text(v, r.companion_id); }},
    {"residentId", [](const Json& v, ServerPet& r) { return read_optional_text(v, r.resident_id); }},
    {"moveInDate", [](const Json& v, ServerPet& r) { return read_optional_text(v, r.move_in_date); }},
    {"displayImageUrl", [](const Json& v, ServerPet& r) { return read_optional_text(v, r.display_image_url); }},
    {"homeDenImageUrl", [](const Json& v, ServerPet& r) { return read_optional_text(v, r.home_den_image_url); }},
    {"referenceImageUrls", [](const Json& v, ServerPet& r) { return read_text_list(v, r.reference_image_urls); }},
}};

using Override = UserPetOverride;
constexpr std::array<Field<Override>, 17> kOverrideFields = {{
    {"sex", [](const Json& v, Override& r) { return read_text(v, r.sex); }},
    {"breed", [](const Json& v, Override& r) { return read_text(v, r.breed); }},
    {"temperament", [](const Json& v, Override& r) { return read_text(v, r.temperament); }},
    {"ageGroup", [](const Json& v, Override& r) { return read_text(v, r.age_group); }},
    {"birthday", [](const Json& v, Override& r) { return read_text(v, r.birthday); }},
    {"mealTimes", [](const Json& v, Override& r) { return read_text_list(v, r.meal_times); }},
    {"sleepWindow", [](const Json& v, Override& r) { return read_text_list(v, r.sleep_window); }},
    {"playPreference", [](const Json& v, Override& r) { return read_f64(v, r.play_preference); }},
    {"attentionSeeking", [](const Json& v, Override& r) { return read_f64(v, r.attention_seeking); }},
    {"sourcePhotoPaths", [](const Json& v, Override& r) { return read_text_list(v, r.source_photo_paths); }},
    {"referenceSelection",
     [](const Json& v, Override& r) { return read_optional_selection(v, r.reference_selection); }},
    {"generatedImagePaths", [](const Json& v, Override& r) { return read_text_list(v, r.generated_image_paths); }},
    {"generatedVideoPaths", [](const Json& v, Override& r) { return read_text_list(v, r.generated_video_paths); }},
    {"petVideoPath", [](const Json& v, Override& r) { return read_optional_text(v, r.pet_video_path); }},
    {"companionId", [](const Json& v, Override& r) { return read_optional_text(v, r.companion_id); }},
    {"residentId", [](const Json& v, Override& r) { return read_optional_text(v, r.resident_id); }},
    {"moveInDate", [](const Json& v, Override& r) { return read_optional_text(v, r.move_in_date); }},
}};

base::Status read_server_pet_list(const Json& value, std::vector<CachedServerPet>& out) {
    auto list = read_cached_server_pet_list_value(value);
    if (!list) return base::fail(list.error());
    out = std::move(*list);
    return base::ok();
}

base::Status read_override_map(const Json& value, UserPetOverrideMap& out) {
    auto map = read_user_pet_override_map_value(value);
    if (!map) return base::fail(map.error());
    out = std::move(*map);
    return base::ok();
}

constexpr std::array<Field<UserPetCache>, 3> kCacheFields = {{
    {"userPets", [](const Json& v, UserPetCache& r) { return read_server_pet_list(v, r.user_pets); }},
    {"userPetOverrides", [](const Json& v, UserPetCache& r) { return read_override_map(v, r.user_pet_overrides); }},
    {"activePetId", [](const Json& v, UserPetCache& r) { return read_optional_text(v, r.active_pet_id); }},
}};

// ---- repeated keys in JSON text ----

template <class Record, std::size_t N>
bool is_field_of(const std::array<Field<Record>, N>& table, std::string_view key) {
    return std::any_of(table.begin(), table.end(), [&](const Field<Record>& field) { return field.key == key; });
}

bool is_record_field(PetRecordKind kind, std::string_view key) {
    switch (kind) {
        case PetRecordKind::Profile: return is_field_of(kProfileFields, key);
        case PetRecordKind::ServerPet: return is_field_of(kServerPetFields, key);
        case PetRecordKind::Override: return is_field_of(kOverrideFields, key);
        case PetRecordKind::Selection: return is_field_of(kSelectionFields, key);
        case PetRecordKind::Pose: return is_field_of(kPoseFields, key);
        case PetRecordKind::Cache: return is_field_of(kCacheFields, key);
        default: return false;  // lists hold no keys; a map's keys are its entries
    }
}

// What the member at `step` of a value of `kind` holds, when it is a pet record
// or a collection of them; the object form names it, the array form numbers it.
std::optional<PetRecordKind> child_kind(PetRecordKind kind, bool object_form, const std::string& step) {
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
        case PetRecordKind::ProfileList: return PetRecordKind::Profile;
        case PetRecordKind::ServerPetList: return PetRecordKind::ServerPet;
        case PetRecordKind::OverrideMap: return PetRecordKind::Override;
        case PetRecordKind::PoseList: return PetRecordKind::Pose;
        default: return std::nullopt;
    }
}

const Json* member_at(const Json& container, const std::string& step) {
    if (container.is_object()) {
        auto found = container.find(step);
        return found == container.end() ? nullptr : &*found;
    }
    if (!container.is_array() || step.empty() || step.size() > 9 ||
        !std::all_of(step.begin(), step.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return nullptr;
    }
    const auto index = std::stoul(step);
    return index < container.size() ? &container[index] : nullptr;
}

template <class Record>
base::Result<Record> read_text_form(std::string_view text, PetRecordKind kind,
                                    base::Result<Record> (*read_value)(const Json&)) {
    auto parsed = base::parse_strict_json(base::skip_utf8_bom(text));
    if (!parsed) return base::fail(parsed.error());
    for (const auto& path : parsed->repeated_keys) {
        if (auto field = repeated_pet_record_field(kind, parsed->value, path)) {
            return base::fail("duplicate field `" + *field + "`");
        }
    }
    return read_value(parsed->value);
}

// ---- writers ----

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json list_json(const TextList& list) {
    Json out = Json::array();
    for (const auto& text : list) out.push_back(text);
    return out;
}

Json selection_json(const std::optional<PetReferenceSelection>& selection) {
    return selection ? pet_reference_selection_json(*selection) : Json(nullptr);
}

}  // namespace

base::Result<PetPoseReferencePath> read_pet_pose_reference_path_value(const Json& value) {
    return read_fields(value, kPoseFields, "struct PetPoseReferencePath");
}

base::Result<PetReferenceSelection> read_pet_reference_selection_value(const Json& value) {
    return read_fields(value, kSelectionFields, "struct PetReferenceSelection");
}

base::Result<PetProfile> read_pet_profile_value(const Json& value) {
    return read_fields(value, kProfileFields, "struct PetProfile");
}

base::Result<CachedServerPet> read_cached_server_pet_value(const Json& value) {
    return read_fields(value, kServerPetFields, "struct CachedServerPet");
}

base::Result<UserPetOverride> read_user_pet_override_value(const Json& value) {
    return read_fields(value, kOverrideFields, "struct UserPetOverride");
}

base::Result<UserPetOverrideMap> read_user_pet_override_map_value(const Json& value) {
    if (!value.is_object()) return base::fail(base::invalid_type(value, "a map"));
    UserPetOverrideMap map;
    for (const auto& member : value.items()) {
        auto entry = read_user_pet_override_value(member.value());
        if (!entry) return base::fail(entry.error());
        map.insert_or_assign(member.key(), std::move(*entry));
    }
    return map;
}

base::Result<std::vector<CachedServerPet>> read_cached_server_pet_list_value(const Json& value) {
    if (!value.is_array()) return base::fail(base::invalid_type(value, "a sequence"));
    std::vector<CachedServerPet> list;
    list.reserve(value.size());
    for (const auto& element : value) {
        auto pet = read_cached_server_pet_value(element);
        if (!pet) return base::fail(pet.error());
        list.push_back(std::move(*pet));
    }
    return list;
}

base::Result<UserPetCache> read_user_pet_cache_value(const Json& value) {
    return read_fields(value, kCacheFields, "struct UserPetCache");
}

base::Result<PetProfile> read_pet_profile_text(std::string_view text) {
    return read_text_form<PetProfile>(text, PetRecordKind::Profile, read_pet_profile_value);
}
base::Result<CachedServerPet> read_cached_server_pet_text(std::string_view text) {
    return read_text_form<CachedServerPet>(text, PetRecordKind::ServerPet, read_cached_server_pet_value);
}
base::Result<UserPetOverride> read_user_pet_override_text(std::string_view text) {
    return read_text_form<UserPetOverride>(text, PetRecordKind::Override, read_user_pet_override_value);
}
base::Result<PetReferenceSelection> read_pet_reference_selection_text(std::string_view text) {
    return read_text_form<PetReferenceSelection>(text, PetRecordKind::Selection, read_pet_reference_selection_value);
}
base::Result<UserPetCache> read_user_pet_cache_text(std::string_view text) {
    return read_text_form<UserPetCache>(text, PetRecordKind::Cache, read_user_pet_cache_value);
}

std::optional<std::string> repeated_pet_record_field(PetRecordKind kind, const Json& value,
                                                    std::span<const std::string> path) {
    if (path.empty()) return std::nullopt;
    const Json* node = &value;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        auto next = child_kind(kind, node->is_object(), path[i]);
        if (!next) return std::nullopt;
        node = member_at(*node, path[i]);
        if (node == nullptr) return std::nullopt;
        kind = *next;
    }
    if (!node->is_object() || !is_record_field(kind, path.back())) return std::nullopt;
    return path.back();
}

Json pet_pose_reference_path_json(const PetPoseReferencePath& pose) {
    Json out = Json::object();
    out["poseNumber"] = pose.pose_number;
    out["photoPath"] = optional_json(pose.photo_path);
    return out;
}

Json pet_reference_selection_json(const PetReferenceSelection& selection) {
    Json out = Json::object();
    out["sourcePhotoSignature"] = selection.source_photo_signature;
    out["acceptedPhotoPaths"] = list_json(selection.accepted_photo_paths);
    out["skippedPhotoPaths"] = list_json(selection.skipped_photo_paths);
    out["identityAnchorPath"] = optional_json(selection.identity_anchor_path);
    Json poses = Json::array();
    for (const auto& pose : selection.pose_reference_paths) poses.push_back(pet_pose_reference_path_json(pose));
    out["poseReferencePaths"] = std::move(poses);
    out["summary"] = optional_json(selection.summary);
    out["identityFeatures"] = optional_json(selection.identity_features);
    return out;
}

Json pet_profile_json(const PetProfile& profile) {
    Json out = Json::object();
    out["id"] = profile.id;
    out["serverId"] = optional_json(profile.server_id);
    out["source"] = profile.source;
    out["name"] = profile.name;
    out["age"] = profile.age;
    out["birthday"] = profile.birthday;
    out["sex"] = profile.sex;
    out["breed"] = profile.breed;
    out["species"] = optional_json(profile.species);
    out["sourcePhotoPaths"] = list_json(profile.source_photo_paths);
    out["referenceSelection"] = selection_json(profile.reference_selection);
    out["generatedImagePaths"] = list_json(profile.generated_image_paths);
    out["generatedVideoPaths"] = list_json(profile.generated_video_paths);
    out["petVideoPath"] = optional_json(profile.pet_video_path);
    out["temperament"] = profile.temperament;
    out["ageGroup"] = profile.age_group;
    out["mealTimes"] = list_json(profile.meal_times);
    out["sleepWindow"] = list_json(profile.sleep_window);
    out["playPreference"] = profile.play_preference;
    out["attentionSeeking"] = profile.attention_seeking;
    return out;
}

Json cached_server_pet_json(const CachedServerPet& pet) {
    Json out = Json::object();
    out["serverId"] = pet.server_id;
    out["name"] = pet.name;
    out["species"] = optional_json(pet.species);
    out["breed"] = optional_json(pet.breed);
    out["ageYears"] = pet.age_years ? Json(*pet.age_years) : Json(nullptr);
    out["sex"] = optional_json(pet.sex);
    out["updatedAt"] = pet.updated_at;
    out["generationStatus"] = optional_json(pet.generation_status);
    out["source"] = pet.source;
    out["companionId"] = optional_json(pet.companion_id);
    out["residentId"] = optional_json(pet.resident_id);
    out["moveInDate"] = optional_json(pet.move_in_date);
    out["displayImageUrl"] = optional_json(pet.display_image_url);
    out["homeDenImageUrl"] = optional_json(pet.home_den_image_url);
    out["referenceImageUrls"] = list_json(pet.reference_image_urls);
    return out;
}

Json user_pet_override_json(const UserPetOverride& entry) {
    Json out = Json::object();
    out["sex"] = entry.sex;
    out["breed"] = entry.breed;
    out["temperament"] = entry.temperament;
    out["ageGroup"] = entry.age_group;
    out["birthday"] = entry.birthday;
    out["mealTimes"] = list_json(entry.meal_times);
    out["sleepWindow"] = list_json(entry.sleep_window);
    out["playPreference"] = entry.play_preference;
    out["attentionSeeking"] = entry.attention_seeking;
    out["sourcePhotoPaths"] = list_json(entry.source_photo_paths);
    out["referenceSelection"] = selection_json(entry.reference_selection);
    out["generatedImagePaths"] = list_json(entry.generated_image_paths);
    out["generatedVideoPaths"] = list_json(entry.generated_video_paths);
    out["petVideoPath"] = optional_json(entry.pet_video_path);
    // The adoption identity is written only when the user holds one.
    if (entry.companion_id) out["companionId"] = *entry.companion_id;
    if (entry.resident_id) out["residentId"] = *entry.resident_id;
    if (entry.move_in_date) out["moveInDate"] = *entry.move_in_date;
    return out;
}

Json user_pet_override_map_json(const UserPetOverrideMap& map) {
    Json out = Json::object();
    for (const auto& [server_id, entry] : map) out[server_id] = user_pet_override_json(entry);
    return out;
}

Json user_pet_cache_json(const UserPetCache& cache) {
    Json out = Json::object();
    Json list = Json::array();
    for (const auto& pet : cache.user_pets) list.push_back(cached_server_pet_json(pet));
    out["userPets"] = std::move(list);
    out["userPetOverrides"] = user_pet_override_map_json(cache.user_pet_overrides);
    out["activePetId"] = optional_json(cache.active_pet_id);
    return out;
}

}  // namespace pets
