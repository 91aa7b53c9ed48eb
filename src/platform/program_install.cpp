#include "platform/program_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

std::string os_error() { return std::strerror(errno); }

std::filesystem::path staged_path(const std::filesystem::path& target) { return target.string() + ".update"; }

base::Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return base::fail(written < 0 ? os_error() : std::strerror(EIO));
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return base::ok();
}

// Writes the staged copy with `fill`, lets `check` look at it, then renames it
// over the program. Whatever fails removes the staged file and leaves the program.
template <class Fill>
base::Status install_staged(const std::filesystem::path& program, Fill&& fill, const StagedPackageCheck& check) {
    std::error_code error;
    const auto target = std::filesystem::canonical(program, error);
    if (error) return base::fail(error.message());
    struct stat current {};
    if (::stat(target.c_str(), &current) != 0) return base::fail(os_error());
    const std::filesystem::path staged = staged_path(target);
    const int fd = ::open(staged.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    if (fd < 0) return base::fail(os_error());
    auto give_up = [&](std::string text) {
        ::close(fd);
        ::unlink(staged.c_str());
        return base::fail(std::move(text));
    };
    if (auto filled = fill(fd); !filled) return give_up(filled.error());
    if (::fsync(fd) != 0) return give_up(os_error());
    if (check) {
        if (auto checked = check(fd); !checked) return give_up(checked.error());
    }
    if (::fchmod(fd, current.st_mode & 07777) != 0) return give_up(os_error());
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
    return install_staged(program, [package](int fd) { return write_all(fd, package); }, {});
}

base::Status install_program_package_file(const std::filesystem::path& package_file,
                                          const std::filesystem::path& program, const StagedPackageCheck& check) {
    const int source = ::open(package_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return base::fail(os_error());
    std::uint64_t copied = 0;
    auto installed = install_staged(
        program,
        [source, &copied](int fd) -> base::Status {
            std::vector<char> chunk(1 << 16);
            for (;;) {
                const ssize_t got = ::read(source, chunk.data(), chunk.size());
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return base::fail(os_error());
                if (got == 0) break;
                if (auto written = write_all(fd, std::string_view(chunk.data(), static_cast<std::size_t>(got)));
                    !written) {
                    return written;
                }
                copied += static_cast<std::uint64_t>(got);
            }
            if (copied == 0) return base::fail("the update package is empty");
            return base::ok();
        },
        check);
    ::close(source);
    return installed;
}

}  // namespace platform
