#include "platform/program_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

std::string os_error() { return std::strerror(errno); }

std::filesystem::path staged_path(const std::filesystem::path& target) { return target.string() + ".update"; }

}  // namespace

base::Status check_program_replaceable(const std::filesystem::path& program) {
    std::error_code error;
    const auto target = std::filesystem::canonical(program, error);
    if (error) return base::fail("The installed program " + program.string() + " cannot be found: " + error.message());
    if (!std::filesystem::is_regular_file(target, error)) {
        return base::fail("The installed program " + target.string() + " is not a file");
    }
    // Creating the staged file is the real question: permissions, read-only mounts and
    // special file systems all answer it, for root too.
    const auto staged = staged_path(target);
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0700);
    if (fd < 0) {
        return base::fail("The program at " + target.string() + " cannot be replaced by this user (" + os_error() +
                          "); update it the way it was installed");
    }
    ::close(fd);
    ::unlink(staged.c_str());
    return base::ok();
}

base::Status install_program_package(std::string_view package, const std::filesystem::path& program) {
    if (package.empty()) return base::fail("the update package is empty");
    std::error_code error;
    const auto target = std::filesystem::canonical(program, error);
    if (error) return base::fail(error.message());
    struct stat current {};
    if (::stat(target.c_str(), &current) != 0) return base::fail(os_error());
    const std::filesystem::path staged = staged_path(target);
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    if (fd < 0) return base::fail(os_error());
    auto give_up = [&](std::string text) {
        ::close(fd);
        ::unlink(staged.c_str());
        return base::fail(std::move(text));
    };
    for (std::string_view left = package; !left.empty();) {
        const ssize_t written = ::write(fd, left.data(), left.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return give_up(written < 0 ? os_error() : std::strerror(EIO));
        left.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fchmod(fd, current.st_mode & 07777) != 0 || ::fsync(fd) != 0) return give_up(os_error());
    if (::close(fd) != 0) {
        ::unlink(staged.c_str());
        return base::fail(os_error());
    }
    if (::rename(staged.c_str(), target.c_str()) != 0) {
        const std::string text = os_error();
        ::unlink(staged.c_str());
        return base::fail(text);
    }
    // The rename itself must survive a crash too.
    if (const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return base::ok();
}

}  // namespace platform
