#pragma once
// Bringing an account pet's stored generated paths, and the page's own copy of
// them, into line with what the pet's media folders really hold.
#include "base/json.hpp"
#include "base/result.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
}

namespace media {

// The sorted path texts of the folder's non-empty regular files (links are not
// files here) whose extension is one of `extensions`, any letter case. A
// missing folder lists nothing; "failed to read asset dir <folder>: <error>".
base::Result<std::vector<std::string>> list_cached_asset_files(const std::filesystem::path& folder,
                                                              const std::vector<std::string_view>& extensions);

// A JSON array of strings (the page's path lists).
base::Result<std::vector<std::string>> path_list_value(const base::Json& value);

// Null when the page, the stored lists and the active pet were all right,
// else the settings snapshot; the failure record is the rejection value.
std::expected<base::Json, base::Json> reconcile_pet_asset_paths(const shell::App& app,
                                                                std::optional<std::string> account_uid,
                                                                std::string pet_id,
                                                                std::vector<std::string> observed_images,
                                                                std::vector<std::string> observed_videos);

}  // namespace media
