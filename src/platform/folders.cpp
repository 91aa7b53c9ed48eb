#include "platform/folders.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/login_entry.hpp"

namespace platform {
namespace {

std::optional<std::string> non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// The XDG rules say a relative value is invalid and must be ignored, not
// resolved against whatever the working directory happens to be.
base::Result<std::filesystem::path> app_dir(const char* xdg_variable,
                                            const std::filesystem::path& below_home,
                                            std::string_view error_text) {
    if (const auto xdg = non_empty_env(xdg_variable)) {
        const std::filesystem::path base_dir(*xdg);
        if (base_dir.is_absolute()) return base_dir / kAppIdentifier;
    }
    if (const auto home = home_dir()) {
        return std::filesystem::path(*home) / below_home / kAppIdentifier;
    }
    return base::fail(std::string(error_text));
}

}  // namespace

std::optional<std::string> home_dir() {
    if (auto home = non_empty_env("HOME")) return home;
    return non_empty_env("USERPROFILE");
}

base::Result<std::filesystem::path> roaming_data_dir() {
    return app_dir("XDG_DATA_HOME", std::filesystem::path(".local") / "share",
                   "could not determine the application data folder: HOME is not set");
}

base::Result<std::filesystem::path> local_data_dir() {
    return app_dir("XDG_CACHE_HOME", ".cache",
                   "could not determine the local application data folder: HOME is not set");
}

base::Result<std::filesystem::path> user_config_dir() {
    if (const auto xdg = non_empty_env("XDG_CONFIG_HOME")) {
        const std::filesystem::path base_dir(*xdg);
        if (base_dir.is_absolute()) return base_dir;
    }
    if (const auto home = home_dir()) return std::filesystem::path(*home) / ".config";
    return base::fail("could not determine the configuration folder: HOME is not set");
}

base::Result<std::filesystem::path> resource_dir() {
    auto program = current_program_path();
    if (!program) return base::fail(program.error());
    return program->parent_path();
}

}  // namespace platform
