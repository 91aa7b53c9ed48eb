#include "core/settings.hpp"

#include "base/atomic_file.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/record_codec.hpp"
#include "base/strict_json.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "core/pet_normalize.hpp"
#include "core/pet_scale.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <unordered_set>

namespace core {
namespace {

using base::Json;
namespace codec = base::codec;
using codec::Emit;
using codec::field;
using codec::Need;
using codec::or_null;
using codec::Record;

// Keys are read in the order the text gives them and unknown ones skipped; a
// field left out keeps its default.
codec::RecordRules rules(std::string_view name) {
    codec::RecordRules out;
    out.name = name;
    out.too_long = codec::RecordRules::TooLong::at_most;
    return out;
}

// An object with "x" and "y" (absent ones read as 0) or the array [x, y].
const Record<WindowPosition>& position_record(std::string_view name) {
    auto fields = [] {
        return std::vector<codec::Field<WindowPosition>>{field("x", &WindowPosition::x, codec::i32()),
                                                         field("y", &WindowPosition::y, codec::i32())};
    };
    static const Record<WindowPosition> main_window(rules("struct MainWindowPosition"), fields());
    static const Record<WindowPosition> pet_window(rules("struct PetWindowPosition"), fields());
    return name == "struct MainWindowPosition" ? main_window : pet_window;
}

// JSON has no text for a non-finite number and the reader refuses null for the
// scale, so such a value is written as what normalisation would make of it.
codec::Kind<double> scale_kind() {
    return {codec::read_f64, [](const double& scale) { return Json(std::isfinite(scale) ? scale : 1.0); }};
}

// [width, height]; a size with a non-finite side is written as none.
codec::Kind<std::optional<std::array<double, 2>>> panel_size_kind() {
    using Size = std::optional<std::array<double, 2>>;
    return {[](const Json& value) -> base::Result<Size> {
                if (value.is_null()) return Size();
                if (!value.is_array()) return base::fail(base::invalid_type(value, "an array of length 2"));
                if (value.size() != 2) return base::fail(codec::invalid_length(value.size(), "an array of length 2"));
                std::array<double, 2> size{};
                for (std::size_t i = 0; i < 2; ++i) {
                    auto side = codec::read_f64(value[i]);
                    if (!side) return base::fail(std::move(side.error()));
                    size[i] = *side;
                }
                return Size(size);
            },
            [](const Size& size) {
                if (!size || !std::isfinite((*size)[0]) || !std::isfinite((*size)[1])) return Json(nullptr);
                return Json::array({(*size)[0], (*size)[1]});
            }};
}

codec::Kind<pets::PetProfile> profile_kind() { return {pets::read_pet_profile_value, pets::pet_profile_json}; }

// The fields in read order; the array form lists its values in this order. The
// main window's position was once stored as "mainWindowGeometry".
const Record<Settings>& settings_record() {
    using S = Settings;
    static const Record<S> record = [] {
        auto main_window_position = field("mainWindowPosition", &S::main_window_position,
                                          or_null(position_record("struct MainWindowPosition").kind()));
        main_window_position.old_key = "mainWindowGeometry";
        return Record<S>(
            rules("struct Settings"),
            {
                field("activePetId", &S::active_pet_id, codec::text()),
                field("durationSeconds", &S::duration_seconds, codec::u64()),
                field("launchAtStartup", &S::launch_at_startup, codec::boolean()),
                field("launchAtStartupMigrationVersion", &S::launch_at_startup_migration_version, codec::u32()),
                field("locale", &S::locale, codec::text()),
                field("localeInitialized", &S::locale_initialized, codec::boolean()),
                std::move(main_window_position),
                field("petEnabled", &S::pet_enabled, codec::boolean()),
                field("petPosition", &S::pet_position, or_null(position_record("struct PetWindowPosition").kind())),
                field("petScale", &S::pet_scale, scale_kind()),
                field("pets", &S::pets, codec::list(profile_kind())),
                field("wellnessEnabled", &S::wellness_enabled, codec::boolean()),
                field("wellnessFrequency", &S::wellness_frequency, codec::text()),
                field("onboardingEligible", &S::onboarding_eligible, codec::boolean()),
                field("superpowersDiscoveryEligible", &S::superpowers_discovery_eligible, codec::boolean()),
                field("askConversationPresent", &S::ask_conversation_present, codec::boolean()),
                field("askPanelSize", &S::ask_panel_size, panel_size_kind()),
                field("userPets", &S::user_pets,
                      codec::list(codec::Kind<pets::CachedServerPet>{pets::read_cached_server_pet_value,
                                                                     pets::cached_server_pet_json}),
                      Need::optional, Emit::when_set),
                field("userPetOverrides", &S::user_pet_overrides,
                      codec::Kind<pets::UserPetOverrideMap>{pets::read_user_pet_override_map_value,
                                                            pets::user_pet_override_map_json},
                      Need::optional, Emit::when_set),
                field("petProfile", &S::pet_profile, or_null(profile_kind()), Need::optional, Emit::never),
                field("petVideoPath", &S::pet_video_path, or_null(codec::text()), Need::optional, Emit::never),
            });
    }();
    return record;
}

// The keys as the file writes them; the page form leaves out the last two.
constexpr std::array<std::string_view, 19> kFileKeys = {
    "activePetId",
    "durationSeconds",
    "launchAtStartup",
    "locale",
    "mainWindowPosition",
    "petEnabled",
    "petPosition",
    "petScale",
    "pets",
    "wellnessEnabled",
    "wellnessFrequency",
    "onboardingEligible",
    "superpowersDiscoveryEligible",
    "askConversationPresent",
    "askPanelSize",
    "userPets",
    "userPetOverrides",
    "launchAtStartupMigrationVersion",
    "localeInitialized",
};
constexpr std::size_t kPageKeyCount = kFileKeys.size() - 2;

bool is_position_field(std::size_t field) { return settings_record().field_at(field).key.ends_with("Position"); }

// The field a path's first step names: a key of the object form or an index
// of the array form.
std::optional<std::size_t> field_at(const Json& record, const std::string& step) {
    if (record.is_object()) return settings_record().field_index(step);
    if (!record.is_array()) return std::nullopt;
    std::size_t index = 0;
    for (char c : step) index = index * 10 + static_cast<std::size_t>(c - '0');
    if (step.empty() || index >= settings_record().size()) return std::nullopt;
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
            if (const auto field = settings_record().field_index(path[0])) {
                return base::fail(codec::duplicate_field(settings_record().field_at(*field).key));
            }
        } else if (path.size() == 2 && (path[1] == "x" || path[1] == "y")) {
            if (const auto field = field_at(parsed.value, path[0]); field && is_position_field(*field)) {
                return base::fail(codec::duplicate_field(path[1]));
            }
        }
        // Inside the pet records, their own rules say which repeats matter.
        if (path.size() >= 2) {
            const auto field = field_at(parsed.value, path[0]);
            const auto kind = field ? pet_record_kind_of(settings_record().field_at(*field).key) : std::nullopt;
            const base::Json* held = nullptr;
            if (kind && parsed.value.is_object()) held = &parsed.value.at(path[0]);
            if (kind && parsed.value.is_array()) held = &parsed.value.at(*field);
            if (held != nullptr) {
                const std::span<const std::string> inner(path.begin() + 1, path.end());
                if (auto repeated = pets::repeated_pet_record_field(*kind, *held, inner)) {
                    return base::fail(codec::duplicate_field(*repeated));
                }
            }
        }
    }
    return base::ok();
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

base::Json serialize_settings(const Settings& settings) {
    return settings_record().write(settings, std::span(kFileKeys).first(kPageKeyCount));
}

std::string settings_file_text(const Settings& settings) {
    // Replacing invalid UTF-8 instead of throwing keeps the write infallible and
    // the file readable; every text the readers produce is valid already.
    return settings_record().write(settings, kFileKeys).dump(2, ' ', false, Json::error_handler_t::replace);
}

base::Result<Settings> read_settings_value(const base::Json& value) {
    return settings_record().read(value, default_settings());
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
        settings.pet_scale = std::clamp(settings.pet_scale, kMinPetScale, kMaxPetScale);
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
