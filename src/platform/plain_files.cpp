/*
 * Opens files for writing by path and creates uniquely named temporary ones, handing back owned
 * descriptors or the system's error code.
 */
#include "platform/plain_files.hpp"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>

namespace platform {

FsResult<UniqueFd> open_for_writing(const std::filesystem::path& path, WriteStart start) {
    // O_APPEND makes the system place each write at the current end of the file.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (start == WriteStart::after_contents ? O_APPEND : O_TRUNC);
    UniqueFd fd(::open(path.c_str(), flags, 0644));
    if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
    return fd;
}

FsResult<TemporaryFile> create_temporary_file(const std::filesystem::path& folder, const std::string& prefix) {
    std::string pattern = (folder / (prefix + "XXXXXX")).string();
    // mkostemp overwrites the six X's in `pattern`, which afterwards holds the real name. Closing
    // the descriptor does not remove the file.
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
    return TemporaryFile{std::move(fd), std::filesystem::path(pattern)};
}

}  // namespace platform
