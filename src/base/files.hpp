#pragma once
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace base {

// The whole file as bytes; the error is the system's text for the failed read.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace base
