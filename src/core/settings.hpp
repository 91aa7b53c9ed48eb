#pragma once
// The user's preferences as the program keeps them, and their start-up load.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace core {

struct Settings {
    std::string active_pet_id = "default-pet";
    std::uint64_t duration_seconds = 30;
    bool launch_at_startup = false;
    std::uint32_t launch_at_startup_migration_version = 0;
    std::string locale = "en";
    bool locale_initialized = false;
    bool pet_enabled = true;
    double pet_scale = 1.0;
    bool wellness_enabled = true;
    std::string wellness_frequency = "balanced";
    bool onboarding_eligible = false;
    bool superpowers_discovery_eligible = false;
    bool ask_conversation_present = false;
};

struct SettingsLoad {
    Settings settings;
    // No settings.json existed: this is the first run of the program for this user.
    bool first_run = false;
    // The stored record has not been through the launch-at-login repair yet.
    bool launch_at_startup_migration_pending = false;
};

inline constexpr const char* kSettingsFileName = "settings.json";

// Reads settings.json from `data_dir`; a missing or unusable file gives the defaults.
// The pet is always enabled at start-up, whatever the file says. Never fails: problems
// are logged.
SettingsLoad init_settings(const std::optional<std::filesystem::path>& data_dir);

}  // namespace core
