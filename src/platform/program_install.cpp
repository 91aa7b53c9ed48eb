/*
 * Replaces an installed program by writing a staged copy beside it and renaming that over the
 * original. Both install functions go through install_staged and differ in how they fill the copy
 * and whether a check looks at it. The order is fixed: fill, sync, check, set the mode, close,
 * rename, so until the rename a failure leaves the old program untouched.
 */
#include "platform/program_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/unique_fd.hpp"
#include "platform/device_files.hpp"

namespace platform {
namespace {

// Reads errno, so it must be called before anything else can change it.
std::string os_error() { return std::strerror(errno); }

// Staying in the program's own folder keeps the rename within one directory: "/opt/app" is staged
// as "/opt/app.update".
std::filesystem::path staged_path(const std::filesystem::path& target) { return target.string() + ".update"; }

base::Status write_staged(int fd, std::string_view data) {
    if (auto written = write_all(fd, data); !written) return base::fail(std::strerror(written.error().value()));
    return base::ok();
}

// Writes the staged copy with `fill`, lets `check` look at it, then renames it
// over the program. Whatever fails removes the staged file and leaves the program.
template <class Fill>
base::Status install_staged(const std::filesystem::path& program, Fill&& fill, const StagedPackageCheck& check) {
    std::error_code error;
    // Follows symbolic links, so the rename replaces the real file and not a link that points to
    // it.
    const auto target = std::filesystem::canonical(program, error);
    if (error) return base::fail(error.message());
    struct stat current {};
    if (::stat(target.c_str(), &current) != 0) return base::fail(os_error());
    const std::filesystem::path staged = staged_path(target);
    // Readable as well, because `check` reads through this same descriptor. O_TRUNC clears what an
    // interrupted install left behind, and 0700 keeps other users out until the final mode is set.
    UniqueFd fd(::open(staged.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0700));
    if (!fd) return base::fail(os_error());
    // The text is passed in already built, since closing and unlinking could change errno.
    auto give_up = [&](std::string text) {
        fd.reset();
        ::unlink(staged.c_str());
        return base::fail(std::move(text));
    };
    if (auto filled = fill(fd.get()); !filled) return give_up(filled.error());
    // The data must reach the disk before the rename, or a crash could leave the program's name on
    // an incomplete file.
    if (::fsync(fd.get()) != 0) return give_up(os_error());
    // Filling has left the descriptor's position at the end of the copy, so a check has to read
    // from offset 0 explicitly.
    if (check) {
        if (auto checked = check(fd.get()); !checked) return give_up(checked.error());
    }
    // The mask keeps the permission, set-id and sticky bits and drops the file type: 0100755
    // becomes 0755.
    if (::fchmod(fd.get(), current.st_mode & 07777) != 0) return give_up(os_error());
    // Closed before the rename because closing can still report a failed write, and because Linux
    // refuses to execute a file that is open for writing.
    if (const int closed = fd.close_now(); closed != 0) return give_up(std::strerror(closed));
    if (::rename(staged.c_str(), target.c_str()) != 0) {
        const std::string text = os_error();
        ::unlink(staged.c_str());
        return base::fail(text);
    }
    // The rename itself must survive a crash too.
    if (const UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder) {
        ::fsync(folder.get());
    }
    // The new program is in place by now, so a failed folder sync does not turn the install into
    // an error.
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
    // The probe uses the same name an install would, and its file is removed again below.
    if (!UniqueFd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0700))) {
        return base::fail("The program at " + target.string() + " cannot be replaced by this user (" + os_error() +
                          "); update it the way it was installed");
    }
    ::unlink(staged.c_str());
    return base::ok();
}

base::Status install_program_package(std::string_view package, const std::filesystem::path& program) {
    if (package.empty()) return base::fail("the update package is empty");
    // The empty check makes install_staged skip that step, so the package must be verified before
    // this call.
    return install_staged(program, [package](int fd) { return write_staged(fd, package); }, {});
}

base::Status install_program_package_file(const std::filesystem::path& package_file,
                                          const std::filesystem::path& program, const StagedPackageCheck& check) {
    // Opened before anything is staged, so an unreadable package leaves the program's folder as it
    // was.
    const UniqueFd package(::open(package_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!package) return base::fail(os_error());
    std::uint64_t copied = 0;
    return install_staged(
        program,
        [source = package.get(), &copied](int fd) -> base::Status {
            std::vector<char> chunk(1 << 16);
            for (;;) {
                const ssize_t got = ::read(source, chunk.data(), chunk.size());
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return base::fail(os_error());
                if (got == 0) break;
                if (auto written = write_staged(fd, std::string_view(chunk.data(), static_cast<std::size_t>(got)));
                    !written) {
                    return written;
                }
                copied += static_cast<std::uint64_t>(got);
            }
            // Emptiness shows only once the copy ends; the error makes install_staged remove the
            // empty staged file.
            if (copied == 0) return base::fail("the update package is empty");
            return base::ok();
        },
        check);
}

}  // namespace platform
