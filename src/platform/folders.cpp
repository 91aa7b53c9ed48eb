/*
 * Works out the per-user folders from environment variables, and the resource folder from the
 * program's own path. Relative XDG values are passed over in favour of a default below the home
 * folder. The data and cache folders share app_dir, which appends kAppIdentifier; user_config_dir
 * returns the bare folder, and the download lookup reads the user's folder list from it. Folders
 * are computed, not created, and only the download lookup checks whether its candidates exist.
 */
#include "platform/folders.hpp"

#include <cstdlib>
#include <sstream>
#include <system_error>

#include "base/files.hpp"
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
    // With XDG_DATA_HOME=/data the result is kAppIdentifier under /data. When the variable is
    // unset, empty or relative, a home of /home/user gives kAppIdentifier under
    // /home/user/.local/share.
    if (const auto xdg = non_empty_env(xdg_variable)) {
        const std::filesystem::path base_dir(*xdg);
        if (base_dir.is_absolute()) return base_dir / kAppIdentifier;
    }
    if (const auto home = home_dir()) {
        return std::filesystem::path(*home) / below_home / kAppIdentifier;
    }
    return base::fail(std::string(error_text));
}

// A line of the user's folder list, XDG_DOWNLOAD_DIR="$HOME/Downloads" or ="/abs/path";
// other forms are not in the format and name nothing.
std::optional<std::filesystem::path> listed_folder(const std::string& value, const std::string& home) {
    // The length check comes first: a lone quote is both front and back, and size() - 2 would wrap
    // around.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    const std::string inner = value.substr(1, value.size() - 2);
    if (inner.starts_with("$HOME")) {
        const std::string rest = inner.substr(5);
        // $HOME and $HOME/Music are accepted; $HOMEWORK is not, since the rest, WORK, does not
        // begin with a slash.
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
        return std::filesystem::path(home + rest);
    }
    if (!inner.starts_with('/')) return std::nullopt;
    return std::filesystem::path(inner);
}

std::optional<std::filesystem::path> listed_download_dir(const std::string& home) {
    auto config = user_config_dir();
    if (!config) return std::nullopt;
    auto text = base::read_file(*config / "user-dirs.dirs", 64 * 1024);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::optional<std::filesystem::path> found;
    for (std::string line; std::getline(lines, line);) {
        constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
        // The last matching line wins, as it would in a shell, and a malformed one clears an
        // earlier result.
        if (line.starts_with(kKey)) found = listed_folder(line.substr(kKey.size()), home);
    }
    return found;
}

bool is_folder(const std::filesystem::path& path) {
    // The error code overload makes a missing or unreachable path answer false instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

// Tries the environment, then the folder list, and settles for the home folder itself. A candidate
// that is not an existing directory is passed over; the home folder is returned unchecked.
base::Result<std::filesystem::path> download_dir() {
    const auto home = home_dir();
    if (!home) return base::fail("could not determine the download folder: HOME is not set");
    if (const auto xdg = non_empty_env("XDG_DOWNLOAD_DIR")) {
        const std::filesystem::path folder(*xdg);
        if (folder.is_absolute() && is_folder(folder)) return folder;
    }
    if (auto listed = listed_download_dir(*home); listed && is_folder(*listed)) return *listed;
    return std::filesystem::path(*home);
}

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
