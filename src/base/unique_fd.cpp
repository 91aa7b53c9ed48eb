/*
 * Closes the held descriptor, either dropping close's result (reset) or returning its errno
 * (close_now).
 */
#include "base/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace base {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::close_now() {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

}  // namespace base
