#pragma once
// Putting a verified package in place of the installed program.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace platform {

// Replaces `program` by `package` in one rename, keeping the program's file mode:
// a crash leaves either the old program or the new one, never a torn file. The running
// process keeps its own image until it restarts.
base::Status install_program_package(std::string_view package, const std::filesystem::path& program);

}  // namespace platform
