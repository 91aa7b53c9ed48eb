#pragma once
// Files of the program's own folders (its caches, a download the user chose a place
// for), opened by the path as given. The device tools' calls, which never follow a
// link, are in device_files.hpp; both answer the system's error.
#include <filesystem>
#include <string>

#include "platform/device_files.hpp"

namespace platform {

enum class WriteStart { emptied, after_contents };

// A file opened for writing, created (rw-r--r--) when it is missing: emptied
// first, or written after what it already holds.
FsResult<UniqueFd> open_for_writing(const std::filesystem::path& path, WriteStart start);

// A file under a name nobody held before, "<prefix>" and six random characters in
// `folder`, readable and writable by the user alone until told otherwise.
struct TemporaryFile {
    UniqueFd fd;
    std::filesystem::path path;
};
FsResult<TemporaryFile> create_temporary_file(const std::filesystem::path& folder, const std::string& prefix);

}  // namespace platform
