#pragma once
// Putting a verified package in place of the installed program.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace platform {

// Whether this user can put a new file in place of `program`: its folder must take a new
// entry. A program installed system-wide (/usr/bin) or on a read-only file system answers
// an error that says so, before anything is downloaded or written.
base::Status check_program_replaceable(const std::filesystem::path& program);

// Replaces `program` by `package` in one rename, keeping the program's file mode:
// a crash leaves either the old program or the new one, never a torn file. The running
// process keeps its own image until it restarts.
base::Status install_program_package(std::string_view package, const std::filesystem::path& program);

}  // namespace platform
