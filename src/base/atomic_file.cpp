#include "base/atomic_file.hpp"

#include "base/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace base {
namespace {

std::string os_error_text(int error) { return std::generic_category().message(error); }

base::Status fail_with_errno() { return base::fail(os_error_text(errno)); }

std::filesystem::path effective_folder(const std::filesystem::path& folder) {
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Best effort: the rename has already happened by the time this runs, so a
// folder that cannot be flushed does not make the new content any less current.
void flush_folder_fd(int fd) {
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
}

void flush_folder(const std::filesystem::path& folder) {
    const UniqueFd fd(::open(effective_folder(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) flush_folder_fd(fd.get());
}

// An exclusive lock on the target's folder, held from creating the temporary
// file to the rename. Every writer of a file uses the same "<name>.tmp", so
// without it two writers (two instances of the program, or two threads) would
// truncate and fill one temporary file together and rename a mix of both into
// place. The lock is on the folder rather than on a file beside the target so
// that no lock file is ever left behind; it is released when the descriptor
// closes, also when the process dies.
class FolderLock {
public:
    static base::Result<FolderLock> acquire(const std::filesystem::path& folder) {
        UniqueFd fd(::open(effective_folder(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return base::fail(os_error_text(errno));
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return base::fail(os_error_text(errno));
        }
        return FolderLock(std::move(fd));
    }
    // The folder, for flushing the rename to disk.
    int fd() const { return fd_.get(); }

private:
    explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

base::Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail_with_errno();
        }
        // A write that makes no progress would spin forever; treat it as the
        // device refusing the data.
        if (written == 0) return base::fail(os_error_text(EIO));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return base::ok();
}

base::Status sync_file(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return fail_with_errno();
    }
    return base::ok();
}

// Everything from creating the temporary file up to the rename; the caller
// holds the folder's lock and removes the temporary file when this fails.
base::Status write_and_replace(const std::filesystem::path& tmp,
                               const std::filesystem::path& target,
                               std::string_view bytes,
                               const FolderLock& folder) {
    // The mode is filtered through the umask like any ordinary new file; a
    // leftover temporary file from an interrupted save is truncated and reused.
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return fail_with_errno();

    base::Status written = write_all(fd.get(), bytes);
    if (written) written = sync_file(fd.get());
    if (!written) return written;
    // Errors deferred by the file system can surface only at close.
    if (const int error = fd.close_now(); error != 0) return base::fail(os_error_text(error));

    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail_with_errno();
    flush_folder_fd(folder.fd());
    return base::ok();
}

}  // namespace

base::Status replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (::rename(source.c_str(), target.c_str()) != 0) return fail_with_errno();
    flush_folder(target.parent_path());
    return base::ok();
}

base::Status persist_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    // parent_path() of a bare root is the root itself, so a root has to be
    // recognised by having nothing below it.
    if (target.empty() || !target.has_relative_path()) {
        return base::fail("atomic destination has no parent directory");
    }

    const std::filesystem::path parent = target.parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) return base::fail(error.message());
    }

    // Appended to the whole name, never replacing the extension, so that
    // "a.json" and "a.txt" in one folder cannot share a temporary file.
    const std::filesystem::path tmp(target.native() + ".tmp");
    auto lock = FolderLock::acquire(parent);
    if (!lock) return base::fail(lock.error());
    base::Status result = write_and_replace(tmp, target, bytes, *lock);
    if (!result) ::unlink(tmp.c_str());
    return result;
}

}  // namespace base
