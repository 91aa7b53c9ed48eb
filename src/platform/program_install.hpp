#pragma once
// Putting a verified package in place of the installed program.
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.hpp"

namespace platform {

// Whether this user can put a new file in place of `program`: its folder must take a new
// entry. A program installed system-wide (/usr/bin) or on a read-only file system answers
// an error that says so, before anything is downloaded or written.
base::Status check_program_replaceable(const std::filesystem::path& program);

// Checks the staged copy through its own open descriptor (read from offset 0);
// a failure stops the install.
using StagedPackageCheck = std::function<base::Status(int staged_fd)>;

// Replaces `program` by `package` in one rename, keeping the program's file mode:
// a crash leaves either the old program or the new one, never a torn file. The running
// process keeps its own image until it restarts.
base::Status install_program_package(std::string_view package, const std::filesystem::path& program);

// The same from the package file at `package_file`, copied beside the program and then
// checked by `check` in that very copy, the file the rename puts in place: what is
// installed is exactly what was checked, whatever happens to `package_file` meanwhile.
base::Status install_program_package_file(const std::filesystem::path& package_file,
                                          const std::filesystem::path& program, const StagedPackageCheck& check);

}  // namespace platform
