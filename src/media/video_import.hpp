#pragma once
// The selected account pet's own video, going back to its generated videos,
// and opening a stored media file with the desktop's default application.
#include "base/json.hpp"
#include "base/result.hpp"

#include <filesystem>
#include <string>

namespace shell {
class App;
}

namespace media {

// Copies the chosen .mov, .mp4 or .webm file (path trimmed) to
// pets/<pet id>/current-pet.<extension>, records it as the pet's
// petVideoPath, switches the pet on and answers the settings snapshot. The
// copy is made under a fresh staged name and renamed into place once whole, so
// a failed copy never damages the video there; choosing that very file again
// copies nothing.
base::Result<base::Json> import_pet_video_path(const shell::App& app, const std::string& path);

// Clears the selected pet's petVideoPath (the file stays), shows the pet and
// answers the settings snapshot. The pet's cache file is written even when
// there was nothing to clear.
base::Result<base::Json> use_default_pet_video(const shell::App& app);

// Opens a file that lies inside <data folder>/pets (judged by its canonical
// path, component by component) with the desktop's default application.
base::Status open_asset_path(const shell::App& app, const std::string& path);

// "file://" and the path with every byte outside the unreserved set and "/"
// percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace media
