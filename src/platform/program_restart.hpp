#pragma once
// Starting the program over in place of the running process (after an update, say).
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace platform {

// Runs `program` with `args` (the first being the name it is called by) in place
// of this process, after writing out what the standard streams hold. Answers only
// when the system would not start it.
base::Status run_program_in_place(const std::filesystem::path& program, std::vector<std::string> args);

}  // namespace platform
