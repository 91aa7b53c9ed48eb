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

// The user's configuration folder, where the login entry's "autostart" folder lies:
// $XDG_CONFIG_HOME when that is an absolute path, else $HOME/.config.
base::Result<std::filesystem::path> user_config_dir();

// Where files shipped beside the program (ffmpeg, say) are looked for: the folder of
// the running executable.
base::Result<std::filesystem::path> resource_dir();

// Where the user's downloads go, for a save dialog to open in: XDG_DOWNLOAD_DIR from the
// environment or from the user's folder list ($XDG_CONFIG_HOME/user-dirs.dirs) when it
// names an existing folder, else the home folder. Never the working folder.
base::Result<std::filesystem::path> download_dir();

// HOME, then USERPROFILE; empty values count as unset.
std::optional<std::string> home_dir();

}  // namespace platform
