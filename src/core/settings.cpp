#include "core/settings.hpp"

#include "base/atomic_file.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/strict_json.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "core/pet_normalize.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <unordered_set>

namespace core {
namespace {

using base::Json;
using FieldReader = base::Status (*)(const Json&, Settings&);

// ---- typed readers of single values ----

base::Status read_text(const Json& value, std::string& out) {
    if (!value.is_string()) return base::fail(base::invalid_type(value, "a string"));
    out = value.get<std::string>();
    return base::ok();
}

base::Status read_bool(const Json& value, bool& out) {
    if (!value.is_boolean()) return base::fail(base::invalid_type(value, "a boolean"));
    out = value.get<bool>();
    return base::ok();
}

// Only a whole non-negative integer fits: a fraction or exponent literal (even
// 2.0 or 1e2) and a negative number fail, so a hand-edited value is never
// rounded. Values built in code may hold a non-negative count as signed.
template <class Unsigned>
base::Status read_unsigned(const Json& value, Unsigned& out, std::string_view name) {
    if (!value.is_number_integer()) return base::fail(base::invalid_type(value, name));
    const bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
    if (negative || value.get<std::uint64_t>() > std::numeric_limits<Unsigned>::max()) {
        return base::fail("invalid value: " + base::describe_json_value(value) + ", expected " + std::string(name));
    }
    out = static_cast<Unsigned>(value.get<std::uint64_t>());
    return base::ok();
}

base::Status read_i32(const Json& value, std::int32_t& out) {
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) {
            return base::fail("invalid value: " + base::describe_json_value(value) + ", expected i32");
        }
        out = static_cast<std::int32_t>(value.get<std::uint64_t>());
        return base::ok();
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < low || number > high) {
            return base::fail("invalid value: " + base::describe_json_value(value) + ", expected i32");
        }
        out = static_cast<std::int32_t>(number);
        return base::ok();
    }
    return base::fail(base::invalid_type(value, "i32"));
}

base::Status read_float(const Json& value, double& out) {
    if (!value.is_number()) return base::fail(base::invalid_type(value, "f64"));
    out = value.get<double>();
    return base::ok();
}

// An object with "x" and "y" (absent ones read as 0, others skipped) or the
// array [x, y]; null means no stored position.
base::Status read_position(const Json& value, std::optional<WindowPosition>& out, std::string_view record) {
    if (value.is_null()) {
        out.reset();
        return base::ok();
    }
    WindowPosition position;
    if (value.is_object()) {
        for (const auto& member : value.items()) {
            std::int32_t* target = member.key() == "x" ? &position.x : member.key() == "y" ? &position.y : nullptr;
            if (target == nullptr) continue;
            if (auto read = read_i32(member.value(), *target); !read) return read;
        }
    } else if (value.is_array()) {
        if (value.size() > 2) {
            return base::fail("invalid length " + std::to_string(value.size()) + ", expected " + std::string(record) +
                              " with at most 2 elements");
        }
        if (value.size() > 0) {
            if (auto read = read_i32(value[0], position.x); !read) return read;
        }
        if (value.size() > 1) {
            if (auto read = read_i32(value[1], position.y); !read) return read;
        }
    } else {
        return base::fail(base::invalid_type(value, record));
    }
    out = position;
    return base::ok();
}

base::Status read_panel_size(const Json& value, std::optional<std::array<double, 2>>& out) {
    if (value.is_null()) {
        out.reset();
        return base::ok();
    }
    if (!value.is_array()) return base::fail(base::invalid_type(value, "an array of length 2"));
    if (value.size() != 2) {
        return base::fail("invalid length " + std::to_string(value.size()) + ", expected an array of length 2");
    }
    std::array<double, 2> size{};
    for (std::size_t i = 0; i < 2; ++i) {
        if (auto read = read_float(value[i], size[i]); !read) return read;
    }
    out = size;
    return base::ok();
}

template <class Record, class Reader>
base::Status read_list(const Json& value, std::vector<Record>& out, Reader read_one) {
    if (!value.is_array()) return base::fail(base::invalid_type(value, "a sequence"));
    std::vector<Record> list;
    list.reserve(value.size());
    for (const auto& element : value) {
        auto record = read_one(element);
        if (!record) return base::fail(record.error());
        list.push_back(std::move(*record));
    }
    out = std::move(list);
    return base::ok();
}

base::Status read_override_map(const Json& value, pets::UserPetOverrideMap& out) {
    auto map = pets::read_user_pet_override_map_value(value);
    if (!map) return base::fail(map.error());
    out = std::move(*map);
    return base::ok();
}

base::Status read_old_profile(const Json& value, std::optional<pets::PetProfile>& out) {
    if (value.is_null()) {
        out.reset();
        return base::ok();
    }
    auto record = pets::read_pet_profile_value(value);
    if (!record) return base::fail(record.error());
    out = std::move(*record);
    return base::ok();
}

base::Status read_optional_text(const Json& value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return base::ok();
    }
    std::string text;
    if (auto read = read_text(value, text); !read) return read;
    out = std::move(text);
    return base::ok();
}

// ---- the fields in read order; the array form lists its values in this order ----

struct Field {
    std::string_view key;
    FieldReader read;
};

constexpr std::array<Field, 21> kFields = {{
    {"activePetId", [](const Json& v, Settings& s) { return read_text(v, s.active_pet_id); }},
    {"durationSeconds", [](const Json& v, Settings& s) { return read_unsigned(v, s.duration_seconds, "u64"); }},
    {"launchAtStartup", [](const Json& v, Settings& s) { return read_bool(v, s.launch_at_startup); }},
    {"launchAtStartupMigrationVersion",
     [](const Json& v, Settings& s) { return read_unsigned(v, s.launch_at_startup_migration_version, "u32"); }},
    {"locale", [](const Json& v, Settings& s) { return read_text(v, s.locale); }},
    {"localeInitialized", [](const Json& v, Settings& s) { return read_bool(v, s.locale_initialized); }},
    {"mainWindowPosition",
     [](const Json& v, Settings& s) { return read_position(v, s.main_window_position, "struct MainWindowPosition"); }},
    {"petEnabled", [](const Json& v, Settings& s) { return read_bool(v, s.pet_enabled); }},
    {"petPosition",
     [](const Json& v, Settings& s) { return read_position(v, s.pet_position, "struct PetWindowPosition"); }},
    {"petScale", [](const Json& v, Settings& s) { return read_float(v, s.pet_scale); }},
    {"pets", [](const Json& v, Settings& s) { return read_list(v, s.pets, pets::read_pet_profile_value); }},
    {"wellnessEnabled", [](const Json& v, Settings& s) { return read_bool(v, s.wellness_enabled); }},
    {"wellnessFrequency", [](const Json& v, Settings& s) { return read_text(v, s.wellness_frequency); }},
    {"onboardingEligible", [](const Json& v, Settings& s) { return read_bool(v, s.onboarding_eligible); }},
    {"superpowersDiscoveryEligible",
     [](const Json& v, Settings& s) { return read_bool(v, s.superpowers_discovery_eligible); }},
    {"askConversationPresent", [](const Json& v, Settings& s) { return read_bool(v, s.ask_conversation_present); }},
    {"askPanelSize", [](const Json& v, Settings& s) { return read_panel_size(v, s.ask_panel_size); }},
    {"userPets", [](const Json& v, Settings& s) { return read_list(v, s.user_pets, pets::read_cached_server_pet_value); }},
    {"userPetOverrides", [](const Json& v, Settings& s) { return read_override_map(v, s.user_pet_overrides); }},
    {"petProfile", [](const Json& v, Settings& s) { return read_old_profile(v, s.pet_profile); }},
    {"petVideoPath", [](const Json& v, Settings& s) { return read_optional_text(v, s.pet_video_path); }},
}};

constexpr std::size_t kMainWindowPositionField = 6;
static_assert(kFields[kMainWindowPositionField].key == "mainWindowPosition");

// The field a key names; nothing for a key whose value is skipped. The main
// window's position was once stored as "mainWindowGeometry".
std::optional<std::size_t> identify_settings_field(std::string_view key) {
    if (key == "mainWindowGeometry") return kMainWindowPositionField;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (kFields[i].key == key) return i;
    }
    return std::nullopt;
}

bool is_position_field(std::size_t field) { return kFields[field].key.ends_with("Position"); }

// The field a path's first step names: a key of the object form or an index
// of the array form.
std::optional<std::size_t> field_at(const Json& record, const std::string& step) {
    if (record.is_object()) return identify_settings_field(step);
    if (!record.is_array()) return std::nullopt;
    std::size_t index = 0;
    for (char c : step) index = index * 10 + static_cast<std::size_t>(c - '0');
    if (step.empty() || index >= kFields.size()) return std::nullopt;
    return index;
}

// The pet records a settings field holds.
std::optional<pets::PetRecordKind> pet_record_kind_of(std::string_view key) {
    if (key == "pets") return pets::PetRecordKind::ProfileList;
    if (key == "petProfile") return pets::PetRecordKind::Profile;
    if (key == "userPets") return pets::PetRecordKind::ServerPetList;
    if (key == "userPetOverrides") return pets::PetRecordKind::OverrideMap;
    return std::nullopt;
}

// A key written twice in settings.json matters only where it is one of the
// record's own fields (or a coordinate of its positions): which of the two
// values was meant cannot be known. Other repeated keys, which a hand edit or
// another tool may leave, are skipped like any unknown key.
base::Status refuse_repeated_fields(const base::StrictJson& parsed) {
    for (const auto& path : parsed.repeated_keys) {
        if (path.size() == 1 && parsed.value.is_object()) {
            if (const auto field = identify_settings_field(path[0])) {
                return base::fail("duplicate field `" + std::string(kFields[*field].key) + "`");
            }
        } else if (path.size() == 2 && (path[1] == "x" || path[1] == "y")) {
            if (const auto field = field_at(parsed.value, path[0]); field && is_position_field(*field)) {
                return base::fail("duplicate field `" + path[1] + "`");
            }
        }
        // Inside the pet records, their own rules say which repeats matter.
        if (path.size() >= 2) {
            const auto field = field_at(parsed.value, path[0]);
            const auto kind = field ? pet_record_kind_of(kFields[*field].key) : std::nullopt;
            const base::Json* held = nullptr;
            if (kind && parsed.value.is_object()) held = &parsed.value.at(path[0]);
            if (kind && parsed.value.is_array()) held = &parsed.value.at(*field);
            if (held != nullptr) {
                const std::span<const std::string> inner(path.begin() + 1, path.end());
                if (auto repeated = pets::repeated_pet_record_field(*kind, *held, inner)) {
                    return base::fail("duplicate field `" + *repeated + "`");
                }
            }
        }
    }
    return base::ok();
}

// ---- writing ----

Json position_json(const std::optional<WindowPosition>& position) {
    if (!position) return nullptr;
    Json object = Json::object();
    object["x"] = position->x;
    object["y"] = position->y;
    return object;
}

// JSON has no text for a non-finite number and the reader refuses null for the
// scale, so such a value is written as what normalisation would make of it.
double writable_scale(double scale) { return std::isfinite(scale) ? scale : 1.0; }

Json panel_size_json(const std::optional<std::array<double, 2>>& size) {
    if (!size || !std::isfinite((*size)[0]) || !std::isfinite((*size)[1])) return nullptr;
    return Json::array({(*size)[0], (*size)[1]});
}

Json settings_form(const Settings& settings, bool file_form) {
    Json out = Json::object();
    out["activePetId"] = settings.active_pet_id;
    out["durationSeconds"] = settings.duration_seconds;
    out["launchAtStartup"] = settings.launch_at_startup;
    out["locale"] = settings.locale;
    out["mainWindowPosition"] = position_json(settings.main_window_position);
    out["petEnabled"] = settings.pet_enabled;
    out["petPosition"] = position_json(settings.pet_position);
    out["petScale"] = writable_scale(settings.pet_scale);
    Json pet_list = Json::array();
    for (const auto& profile : settings.pets) pet_list.push_back(pets::pet_profile_json(profile));
    out["pets"] = std::move(pet_list);
    out["wellnessEnabled"] = settings.wellness_enabled;
    out["wellnessFrequency"] = settings.wellness_frequency;
    out["onboardingEligible"] = settings.onboarding_eligible;
    out["superpowersDiscoveryEligible"] = settings.superpowers_discovery_eligible;
    out["askConversationPresent"] = settings.ask_conversation_present;
    out["askPanelSize"] = panel_size_json(settings.ask_panel_size);
    if (!settings.user_pets.empty()) {
        Json list = Json::array();
        for (const auto& pet : settings.user_pets) list.push_back(pets::cached_server_pet_json(pet));
        out["userPets"] = std::move(list);
    }
    if (!settings.user_pet_overrides.empty()) {
        out["userPetOverrides"] = pets::user_pet_override_map_json(settings.user_pet_overrides);
    }
    if (file_form) {
        out["launchAtStartupMigrationVersion"] = settings.launch_at_startup_migration_version;
        out["localeInitialized"] = settings.locale_initialized;
    }
    return out;
}

// ---- normalisation ----

constexpr std::array<std::string_view, 5> kBuiltinPetIds = {
    "default-pet",
    "pet-1778671791249",
    "pet-1778690947501",
    "e74a6303-b8cd-4fca-8b92-1a20ee8e25aa",
    "e7f37cbc-e5b7-45c5-b1c3-10a61980866e",
};

bool is_builtin_species_id(std::string_view id) { return id == "builtin-dog" || id == "builtin-cat"; }

// Fills blank ids and makes every id unique, in one pass in list order, each
// profile compared only with those before it as already rewritten. The
// profile at position n (from 1) with a blank id becomes "pet-<n>". When its
// id repeats an earlier one it becomes "<id>-<n>"; when that repeats an
// earlier one as well, "-<k>" is appended with k = 2, 3, ... until it does
// not. Each profile thus differs from all those before it, so the list ends up
// without repeats (a, a, a-2 gives a, a-2, a-2-3; a, a-3, a gives a, a-3, a-3-2).
void assign_unique_pet_ids(std::vector<pets::PetProfile>& profiles) {
    std::unordered_set<std::string> earlier;
    earlier.reserve(profiles.size());
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const std::string position = std::to_string(i + 1);
        std::string id(base::trim_unicode_space(profiles[i].id));
        if (id.empty()) id = "pet-" + position;
        if (earlier.contains(id)) {
            const std::string suffixed = id + "-" + position;
            id = suffixed;
            for (int k = 2; earlier.contains(id); ++k) id = suffixed + "-" + std::to_string(k);
        }
        earlier.insert(id);
        profiles[i].id = std::move(id);
    }
}

bool is_known_duration(std::uint64_t seconds) {
    constexpr std::array<std::uint64_t, 10> kDurations = {15, 30, 60, 90, 120, 180, 300, 600, 900, 1800};
    return std::find(kDurations.begin(), kDurations.end(), seconds) != kDurations.end();
}

std::string choose_active_pet_id(const std::string& active, const std::vector<pets::PetProfile>& profiles,
                                 const std::vector<pets::CachedServerPet>& user_pets) {
    const std::string_view trimmed = base::trim_unicode_space(active);
    const bool builtin = is_builtin_species_id(trimmed) || is_builtin_pet_id(trimmed);
    if (!builtin) {
        for (const auto& profile : profiles) {
            if (profile.id == active) return active;
        }
        for (const auto& pet : user_pets) {
            if (pet.server_id == active) return active;
        }
    }
    if (!profiles.empty()) return profiles.front().id;
    if (!user_pets.empty()) return user_pets.front().server_id;
    return "";
}

// ---- files ----

// A file that cannot be read is kept under a second name that shares its
// content; a temporary name of its own keeps concurrent savers apart.
base::Status link_beside(const std::filesystem::path& path, const std::filesystem::path& kept) {
    auto unique = base::new_uuid_v4();
    if (!unique) return base::fail(unique.error());
    const std::filesystem::path link(kept.native() + "." + *unique + ".tmp");
    std::error_code error;
    std::filesystem::create_hard_link(path, link, error);
    if (error) return base::fail(error.message());
    auto renamed = base::replace_file(link, kept);
    if (!renamed) std::filesystem::remove(link, error);
    return renamed;
}

// A settings.json that no longer reads is evidence of what went wrong and may
// still hold the user's choices, so a copy is kept beside it before it is
// overwritten. The original stays in place until the new file replaces it in
// one rename: a write that fails after this leaves settings.json as it was,
// never no settings.json at all (which would make the next start a first run).
base::Status keep_unusable_settings_file(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(status)) return base::ok();
    auto text = base::read_file(path);
    if (text && read_settings_text(*text)) return base::ok();
    const std::filesystem::path kept = path.parent_path() / kCorruptSettingsFileName;
    auto copied = text ? base::persist_file_atomically(kept, *text) : link_beside(path, kept);
    if (!copied) return base::fail("cannot keep the unreadable settings.json aside: " + copied.error());
    return base::ok();
}

std::string choose_locale(const Settings& record, bool first_run, const std::vector<std::string>& preferred) {
    if (!first_run) {
        const std::string kept = normalize_locale_tag(record.locale);
        if (kept == "ja" || kept == "ko") return record.locale;
    }
    const std::string tag = normalize_locale_tag(preferred.empty() ? default_locale() : preferred.front());
    if (tag == "ja" || tag == "ko") return tag;
    return default_locale();
}

}  // namespace

Settings default_settings() { return Settings{}; }

Settings clone_settings_record(const Settings& settings) { return settings; }

base::Json serialize_settings(const Settings& settings) { return settings_form(settings, false); }

std::string settings_file_text(const Settings& settings) {
    // Replacing invalid UTF-8 instead of throwing keeps the write infallible and
    // the file readable; every text the readers produce is valid already.
    return settings_form(settings, true).dump(2, ' ', false, Json::error_handler_t::replace);
}

base::Result<Settings> read_settings_value(const base::Json& value) {
    Settings settings = default_settings();
    if (value.is_object()) {
        std::array<bool, kFields.size()> seen{};
        for (const auto& member : value.items()) {
            const auto field = identify_settings_field(member.key());
            if (!field) continue;
            if (seen[*field]) return base::fail("duplicate field `" + std::string(kFields[*field].key) + "`");
            seen[*field] = true;
            if (auto read = kFields[*field].read(member.value(), settings); !read) return base::fail(read.error());
        }
        return settings;
    }
    if (value.is_array()) {
        if (value.size() > kFields.size()) {
            return base::fail("invalid length " + std::to_string(value.size()) +
                              ", expected struct Settings with at most " + std::to_string(kFields.size()) +
                              " elements");
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto read = kFields[i].read(value[i], settings); !read) return base::fail(read.error());
        }
        return settings;
    }
    return base::fail(base::invalid_type(value, "struct Settings"));
}

base::Result<Settings> read_settings_text(std::string_view text) {
    // Some editors save with a byte-order mark; it says nothing about the content.
    auto parsed = base::parse_strict_json(base::skip_utf8_bom(text));
    if (!parsed) return base::fail(parsed.error());
    if (auto repeats = refuse_repeated_fields(*parsed); !repeats) return base::fail(repeats.error());
    return read_settings_value(parsed->value);
}

bool is_builtin_pet_id(std::string_view id) {
    return std::find(kBuiltinPetIds.begin(), kBuiltinPetIds.end(), id) != kBuiltinPetIds.end();
}

void drop_builtin_pets(std::vector<pets::PetProfile>& profiles) {
    std::erase_if(profiles, [](const pets::PetProfile& profile) {
        const std::string& id = profile.id;
        return profile.source == "builtin" || is_builtin_species_id(id) ||
               is_builtin_pet_id(base::trim_unicode_space(id));
    });
}

Settings normalize_settings(Settings settings) {
    settings.locale = normalize_locale_tag(settings.locale);

    const auto& frequency = settings.wellness_frequency;
    if (frequency != "balanced" && frequency != "less" && frequency != "more") settings.wellness_frequency = "balanced";

    settings.pets = pets::collect_normalized_pet_profiles(std::move(settings.pets));
    const std::size_t profiles_before = settings.pets.size();
    drop_builtin_pets(settings.pets);
    const bool removed_builtin = settings.pets.size() < profiles_before;
    assign_unique_pet_ids(settings.pets);

    settings.user_pets = pets::collect_server_pets(std::move(settings.user_pets));
    settings.active_pet_id = choose_active_pet_id(settings.active_pet_id, settings.pets, settings.user_pets);
    settings.user_pet_overrides = pets::derive_pet_profile_map(std::move(settings.user_pet_overrides));

    // A record whose only pets were built-in ones has nothing left to show, so
    // the pages offer onboarding again.
    if (!settings.onboarding_eligible && removed_builtin) {
        settings.onboarding_eligible = settings.pets.empty() && settings.user_pets.empty();
    }

    if (!is_known_duration(settings.duration_seconds)) settings.duration_seconds = 30;

    if (!std::isfinite(settings.pet_scale)) {
        settings.pet_scale = 1.0;
    } else {
        settings.pet_scale = std::clamp(settings.pet_scale, 0.25, 1.8);
    }

    // The file form has no text for a non-finite size and the reader refuses
    // null inside the pair, so such a size is forgotten rather than kept.
    if (settings.ask_panel_size &&
        (!std::isfinite((*settings.ask_panel_size)[0]) || !std::isfinite((*settings.ask_panel_size)[1]))) {
        settings.ask_panel_size.reset();
    }

    settings.pet_profile.reset();
    settings.pet_video_path.reset();
    return settings;
}

base::Result<std::filesystem::path> settings_path() {
    auto folder = platform::roaming_data_dir();
    if (!folder) return base::fail("unknown path");
    return *folder / kSettingsFileName;
}

base::Status persist_settings(const Settings& settings) {
    auto path = settings_path();
    if (!path) return base::fail(path.error());
    if (auto kept = keep_unusable_settings_file(*path); !kept) return kept;
    return base::persist_file_atomically(*path, settings_file_text(settings));
}

SettingsLoad init_settings(const std::vector<std::string>& preferred_languages) {
    SettingsLoad load;
    std::optional<Settings> parsed;

    auto path = settings_path();
    if (!path) {
        load.first_run = true;
    } else {
        std::error_code error;
        const auto status = std::filesystem::status(*path, error);
        load.first_run = error || !std::filesystem::exists(status);
        if (!load.first_run) {
            // An unusable file is left as it is; the first write keeps it aside.
            if (auto text = base::read_file(*path)) {
                if (auto record = read_settings_text(*text)) parsed = std::move(*record);
            }
        }
    }

    Settings record;
    if (parsed) {
        record = std::move(*parsed);
        load.launch_at_startup_migration_pending = record.launch_at_startup_migration_version == 0;
    } else {
        record = default_settings();
        if (!load.first_run) {
            record.launch_at_startup_migration_version = 1;
            record.locale_initialized = true;
        }
    }

    const bool locale_was_initialized = record.locale_initialized;
    if (!locale_was_initialized) {
        record.locale = choose_locale(record, load.first_run, preferred_languages);
        record.locale_initialized = true;
    }
    if (load.first_run) record.onboarding_eligible = true;

    Settings normalized = normalize_settings(std::move(record));
    if (load.first_run || !locale_was_initialized) {
        if (auto written = persist_settings(normalized); !written) {
            base::log_line("startup", "failed to persist initialized settings: " + written.error());
        }
    }
    // Whatever the file says, the pet shows after a start; the file catches up at the next write.
    normalized.pet_enabled = true;
    load.settings = std::move(normalized);
    return load;
}

}  // namespace core
