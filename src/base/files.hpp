#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace base {

// Every file the program reads whole is a state file of its own making, far
// smaller than this; the strict JSON reader refuses longer texts all the same.
inline constexpr std::size_t kMaxReadFileBytes = std::size_t{64} * 1024 * 1024;

// The whole of a regular file (a link to one is followed) as bytes. Anything
// else is refused without waiting or reading: a FIFO would block the reader
// until someone writes, and a device such as /dev/zero never ends. A file
// larger than `max_bytes` is refused from its size before a byte is read.
// The error is the system's text for the failed open or read, or says which
// of these checks refused the file.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = kMaxReadFileBytes);

}  // namespace base
