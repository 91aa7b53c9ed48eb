#pragma once
// Local media for the pages through "asset://localhost/<percent-encoded absolute
// path>", confined to a few folders the program owns.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace shell {

// Each root allows itself and everything below it.
struct LocalFileScope {
    std::vector<std::filesystem::path> roots;
};

// A file opened for serving: its bytes are read from `fd`, never by name again.
struct LocalFile {
    base::UniqueFd fd;
    std::uint64_t size = 0;  // when it was opened
    std::string content_type;
};

// url_path is the path part of the request: "/%2Fhome%2Fu%2Fphoto.png" and
// "/home/u/photo.png" name the same file. The path must lie within a root,
// spelt as the root is given or as its canonical path; below the root, the file
// is opened relative to the root's folder without following any symbolic link,
// so nothing renamed there meanwhile can lead out of it. Read-only;
// directories and special files count as missing.
base::Result<LocalFile> open_local_file(const LocalFileScope& scope, std::string_view url_path);

// The folder of the running executable and, when it resolves, the roaming
// application data folder.
LocalFileScope program_local_file_scope();

}  // namespace shell
