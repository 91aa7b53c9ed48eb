#pragma once
// Local media for the pages through "asset://localhost/<percent-encoded absolute
// path>", confined to a few folders the program owns.
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/assets.hpp"

namespace shell {

// Each root allows itself and everything below it.
struct LocalFileScope {
    std::vector<std::filesystem::path> roots;
};

// url_path is the path part of the request: "/%2Fhome%2Fu%2Fphoto.png" and
// "/home/u/photo.png" name the same file. The file is resolved through every
// symlink and ".." before the scope is consulted, so neither can lead out of
// it. Read-only; directories count as missing; files over 512 MiB are refused.
base::Result<AssetResponse> resolve_local_file(const LocalFileScope& scope, std::string_view url_path);

// The folder of the running executable and, when it resolves, the roaming
// application data folder.
LocalFileScope program_local_file_scope();

}  // namespace shell
