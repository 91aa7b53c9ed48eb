#pragma once
// The user's preferences and the small facts that must survive a restart, their
// JSON forms (settings.json, the pages' form, the form read from either), the
// normalisation every stored record passes through, and the start-up load.
#include "base/json.hpp"
#include "base/result.hpp"
#include "core/locale_config.hpp"
#include "core/pet_records.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// A window's top-left corner in whole pixels, in the coordinate space of the
// window's owner. The pet window and the main window share the shape.
struct WindowPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct Settings {
    std::string active_pet_id = "default-pet";
    std::uint64_t duration_seconds = 30;
    bool launch_at_startup = false;
    // 0 until the launch-at-login repair has run on this record.
    std::uint32_t launch_at_startup_migration_version = 0;
    std::string locale = default_locale();
    // The one-time language choice at start-up has been made.
    bool locale_initialized = false;
    std::optional<WindowPosition> main_window_position;
    bool pet_enabled = true;
    std::optional<WindowPosition> pet_position;
    double pet_scale = 1.0;
    std::vector<pets::PetProfile> pets;
    bool wellness_enabled = true;
    std::string wellness_frequency = "balanced";
    bool onboarding_eligible = false;
    bool superpowers_discovery_eligible = false;
    bool ask_conversation_present = false;
    // [width, height] of the Ask panel in logical pixels.
    std::optional<std::array<double, 2>> ask_panel_size;
    // Older store of the account's pets, moved out by the pet subsystem.
    std::vector<pets::CachedServerPet> user_pets;
    pets::UserPetOverrideMap user_pet_overrides;
    // Older keys: read, dropped by normalisation, never written.
    std::optional<pets::PetProfile> pet_profile;
    std::optional<std::string> pet_video_path;
};

struct SettingsLoad {
    Settings settings;
    // No settings.json existed (or its folder is unknown): this is the first run.
    bool first_run = false;
    // settings.json was read and has not been through the launch-at-login repair.
    bool launch_at_startup_migration_pending = false;
};

inline constexpr const char* kSettingsFileName = "settings.json";
// Where a copy of an unusable settings.json is kept before the first write replaces it.
inline constexpr const char* kCorruptSettingsFileName = "settings.json.corrupt";

Settings default_settings();
Settings clone_settings_record(const Settings& settings);

// The form the pages receive: no launch-at-login migration marker and no
// locale-initialised flag; empty account pet stores left out.
base::Json serialize_settings(const Settings& settings);
// settings.json as written: pretty, two-space indent, no final newline.
std::string settings_file_text(const Settings& settings);

// A record from a parsed JSON value (a page's argument): an object, or the
// fields as an array in read order. Absent keys keep their defaults.
base::Result<Settings> read_settings_value(const base::Json& value);
// A record from settings.json text; stricter than the value reader only in what
// JSON text can get wrong (one of the record's own fields written twice,
// trailing text, invalid UTF-8). Other repeated keys are skipped like any
// unknown key.
base::Result<Settings> read_settings_text(std::string_view text);

Settings normalize_settings(Settings settings);

// The ids of the pets that ship with the program.
bool is_builtin_pet_id(std::string_view id);
// Removes, in place, every profile of a pet that came with the program.
void drop_builtin_pets(std::vector<pets::PetProfile>& profiles);

// The full path of settings.json; "unknown path" when the data folder is unknown.
base::Result<std::filesystem::path> settings_path();
// Writes the record as given (callers normalise first), replacing settings.json
// atomically. A copy of an existing settings.json that does not read is first
// kept as settings.json.corrupt; the original is only ever replaced by the
// new file.
base::Status persist_settings(const Settings& settings);

// The start-up load. `preferred_languages` are the user's preferred UI
// languages, most preferred first (may be empty). Never fails: an unusable
// file gives the defaults; a failed write-back is logged.
SettingsLoad init_settings(const std::vector<std::string>& preferred_languages);

}  // namespace core
