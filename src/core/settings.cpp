#include "core/settings.hpp"

#include <fstream>
#include <sstream>

#include "base/json.hpp"
#include "base/log.hpp"

namespace core {
namespace {

template <class T>
void take(const base::Json& object, const char* key, T& field) {
    auto found = object.find(key);
    if (found == object.end()) return;
    if constexpr (std::is_same_v<T, bool>) {
        if (found->is_boolean()) field = found->template get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (found->is_string()) field = found->template get<std::string>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (found->is_number()) field = found->template get<double>();
    } else {
        if (found->is_number_unsigned()) field = found->template get<T>();
    }
}

Settings read_settings_object(const base::Json& object) {
    Settings settings;
    take(object, "activePetId", settings.active_pet_id);
    take(object, "durationSeconds", settings.duration_seconds);
    take(object, "launchAtStartup", settings.launch_at_startup);
    take(object, "launchAtStartupMigrationVersion", settings.launch_at_startup_migration_version);
    take(object, "locale", settings.locale);
    take(object, "localeInitialized", settings.locale_initialized);
    take(object, "petEnabled", settings.pet_enabled);
    take(object, "petScale", settings.pet_scale);
    take(object, "wellnessEnabled", settings.wellness_enabled);
    take(object, "wellnessFrequency", settings.wellness_frequency);
    take(object, "onboardingEligible", settings.onboarding_eligible);
    take(object, "superpowersDiscoveryEligible", settings.superpowers_discovery_eligible);
    take(object, "askConversationPresent", settings.ask_conversation_present);
    return settings;
}

}  // namespace

SettingsLoad init_settings(const std::optional<std::filesystem::path>& data_dir) {
    SettingsLoad load;
    if (!data_dir) {
        load.first_run = true;
        return load;
    }
    const auto path = *data_dir / kSettingsFileName;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        load.first_run = true;
        return load;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = base::parse_json(text.str());
    if (!parsed || !parsed->is_object()) {
        base::log_line("startup", "settings.json is unreadable, using defaults: " +
                                      (parsed ? std::string("not a JSON object") : parsed.error()));
        return load;
    }
    load.settings = read_settings_object(*parsed);
    load.launch_at_startup_migration_pending = load.settings.launch_at_startup_migration_version < 1;
    load.settings.pet_enabled = true;
    return load;
}

}  // namespace core
