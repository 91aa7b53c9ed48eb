#pragma once
// Where the program keeps its files, following the XDG base directory rules.
// Only paths are computed here; nothing is created on disk.
#include "base/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Names the program's folders; changing it orphans every user's saved data.
inline constexpr std::string_view kAppIdentifier = "com.pemblynook.zorvy";

// Data that belongs to the user: $XDG_DATA_HOME/<identifier> when that is an
// absolute path, else $HOME/.local/share/<identifier>.
base::Result<std::filesystem::path> roaming_data_dir();

// Data the program can rebuild: $XDG_CACHE_HOME/<identifier> when that is an
// absolute path, else $HOME/.cache/<identifier>.
base::Result<std::filesystem::path> local_data_dir();

// The folder that holds the running program and the files shipped beside it;
// "unknown path" when the system cannot say where the program is.
base::Result<std::filesystem::path> resource_dir();

// HOME, then USERPROFILE; empty values count as unset.
std::optional<std::string> home_dir();

}  // namespace platform
