/*
 * Wraps Linux file calls so that failures come back as error codes and opens do not follow
 * symbolic links. Path opens go through openat2 with link resolution turned off, or through a walk
 * of the components when the kernel lacks that call; single names go through open_at. Opens for
 * reading then pass keep_if_regular, which judges the descriptor already held rather than the
 * name. The reading, writing and copying functions work on descriptors the caller owns and move
 * their file positions. The only state shared between calls is the flag that openat2 is missing.
 */
#include "platform/device_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace platform {

namespace {

std::unexpected<std::error_code> failure(int error) {
    return std::unexpected(std::error_code(error, std::generic_category()));
}

// Reads errno, so it must run before any other call that could overwrite it.
std::unexpected<std::error_code> failure() { return failure(errno); }

// FIFOs, sockets and devices keep the default kind, other. The mask 07777 keeps the set-user-ID,
// set-group-ID and sticky bits along with the nine access bits.
FileInfo info_from(const struct stat& st) {
    FileInfo info;
    if (S_ISREG(st.st_mode)) info.kind = FileKind::regular;
    else if (S_ISDIR(st.st_mode)) info.kind = FileKind::directory;
    else if (S_ISLNK(st.st_mode)) info.kind = FileKind::symlink;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.modified_seconds = st.st_mtim.tv_sec;
    info.modified_nanoseconds = st.st_mtim.tv_nsec;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    info.permissions = st.st_mode & 07777;
    return info;
}

// O_NOFOLLOW guards only the last component, so the name should be a single one; with a slash in
// it, links in earlier components would be followed.
FsResult<UniqueFd> open_at(int dir_fd, const std::string& name, int flags, mode_t mode = 0) {
    for (;;) {
        const int fd = ::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EINTR) return failure();
    }
}

void clear_nonblocking(int fd) {
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

// openat2 came with Linux 5.6; older kernels walk the path one component at a time.
std::atomic<bool> openat2_missing{false};

// The names one after another from `start`, each directory opened without
// following a link; a link where a directory should be fails with ELOOP.
FsResult<UniqueFd> open_names_without_links(int start, const std::vector<std::string>& names, int flags, mode_t mode) {
    // Holds the directory reached so far; the starting descriptor remains the caller's. The list
    // must not be empty, since its last name is opened after the loop. For a, b, c the loop opens
    // a and b as path-only handles, and open_at then opens c with the requested flags.
    UniqueFd dir;
    int at = start;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        UniqueFd next(::openat(at, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // With O_DIRECTORY the kernel reports a link as ENOTDIR, so that is turned into ELOOP; a
        // plain file in the middle of the path is reported the same way.
        if (!next) return failure(errno == ENOTDIR ? ELOOP : errno);
        dir = std::move(next);
        at = dir.get();
    }
    return open_at(at, names.back(), flags, mode);
}

FsResult<UniqueFd> open_by_components(const std::filesystem::path& path, int flags, mode_t mode) {
    if (!path.is_absolute()) return failure(EINVAL);
    std::vector<std::string> names;
    for (const auto& part : path.relative_path()) {
        if (!part.empty()) names.push_back(part.string());
    }
    if (names.empty()) {
        UniqueFd root(::open("/", flags | O_CLOEXEC, mode));
        if (!root) return failure();
        return root;
    }
    UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return failure();
    return open_names_without_links(root.get(), names, flags, mode);
}

FsResult<UniqueFd> open_beneath_by_components(int dir_fd, const std::filesystem::path& relative, int flags) {
    std::vector<std::string> names;
    for (const auto& part : relative) {
        // Drops the parts that do not change the place: a/./b/ becomes a, b. A path made of
        // nothing else leaves no name to open and fails with EINVAL.
        if (!part.empty() && part != ".") names.push_back(part.string());
    }
    if (names.empty()) return failure(EINVAL);
    return open_names_without_links(dir_fd, names, flags, 0);
}

}  // namespace

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::string os_error_text(const std::error_code& error) {
    char buffer[256];
    // The GNU strerror_r returns the text, which need not be in the buffer, so the returned
    // pointer is the one to use.
    const char* text = ::strerror_r(error.value(), buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error.value()) + ")";
}

FsResult<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    // With a null buffer realpath allocates the result, hence the free after copying. The path
    // must exist to be resolved.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return failure();
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
}

FsResult<FileInfo> stat_path(const std::filesystem::path& path, bool follow_links) {
    struct stat info {};
    const int rc = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (rc != 0) return failure();
    return info_from(info);
}

FsResult<FileInfo> stat_at(int dir_fd, const std::string& name, bool follow_links) {
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return failure();
    return info_from(info);
}

FsResult<FileInfo> stat_fd(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return failure();
    return info_from(info);
}

namespace {

// openat2(2) under `resolve`; nothing when the kernel lacks the call, so the
// caller walks the path itself.
std::optional<FsResult<UniqueFd>> open_resolving(int dir_fd, const std::filesystem::path& path, int flags, mode_t mode,
                                                 std::uint64_t resolve) {
    // Relaxed order is enough: the flag only goes from false to true and guards no other data. A
    // thread that misses the change makes one more failing call and then falls back too.
    if (openat2_missing.load(std::memory_order_relaxed)) return std::nullopt;
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a non-zero mode when no file is to be created, where openat ignores it.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = resolve;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        // EAGAIN means a rename or mount change during the lookup kept the kernel from proving
        // that the path stays beneath the directory, so the lookup is repeated.
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno != ENOSYS) return failure();
        openat2_missing.store(true, std::memory_order_relaxed);
        return std::nullopt;
    }
}

FsResult<UniqueFd> open_without_links(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    if (auto opened = open_resolving(AT_FDCWD, path, flags, mode, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS)) {
        return std::move(*opened);
    }
    return open_by_components(path, flags, mode);
}

// No ".." at all, not even one that stays inside: so openat2 and the walk, which
// cannot step back up safely, answer every path alike.
FsResult<UniqueFd> open_beneath_without_links(int dir_fd, const std::filesystem::path& relative, int flags) {
    const auto up = [](const std::filesystem::path& part) { return part == ".."; };
    if (relative.is_absolute() || std::any_of(relative.begin(), relative.end(), up)) return failure(EXDEV);
    constexpr std::uint64_t kResolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    if (auto opened = open_resolving(dir_fd, relative, flags, 0, kResolve)) return std::move(*opened);
    return open_beneath_by_components(dir_fd, relative, flags);
}

// Takes the descriptor over and gives it back only for a regular file. The kind is read from the
// open descriptor, so replacing the name afterwards changes nothing. info_out may be null and is
// written only on success.
FsResult<UniqueFd> keep_if_regular(FsResult<UniqueFd> opened, FileInfo* info_out, bool make_blocking = true) {
    if (!opened) return opened;
    auto info = stat_fd(opened->get());
    if (!info) return std::unexpected(info.error());
    if (info->kind != FileKind::regular) return failure(EINVAL);
    // Regular files never block; reads go back to the ordinary mode.
    if (make_blocking) clear_nonblocking(opened->get());
    if (info_out != nullptr) *info_out = *info;
    return opened;
}

}  // namespace

FsResult<UniqueFd> open_directory(const std::filesystem::path& path) {
    return open_without_links(path, O_RDONLY | O_DIRECTORY);
}

FsResult<UniqueFd> open_directory_at(int dir_fd, const std::string& name) {
    return open_at(dir_fd, name, O_RDONLY | O_DIRECTORY);
}

FsResult<UniqueFd> open_regular_for_reading(int dir_fd, const std::string& name, FileInfo* info_out) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one; both matter because the kind is known only after the
    // open.
    return keep_if_regular(open_at(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY), info_out);
}

FsResult<UniqueFd> open_regular_for_reading(const std::filesystem::path& path, FileInfo* info_out) {
    return keep_if_regular(open_without_links(path, O_RDONLY | O_NONBLOCK | O_NOCTTY), info_out);
}

FsResult<UniqueFd> open_regular_beneath(int dir_fd, const std::filesystem::path& relative, FileInfo* info_out) {
    return keep_if_regular(open_beneath_without_links(dir_fd, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY), info_out);
}

FsResult<UniqueFd> open_regular_to_scan(int dir_fd, const std::string& name, FileInfo* info_out) {
    return keep_if_regular(open_at(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY), info_out, false);
}

// Grows the string one chunk at a time, so memory follows the file's real size rather than the
// limit. With a limit of 100000 it asks for 65536 bytes and then for 34464.
FsResult<std::string> read_up_to(int fd, std::uint64_t limit) {
    std::string bytes;
    constexpr std::uint64_t kChunk = 1 << 16;
    while (bytes.size() < limit) {
        const std::size_t want = std::min<std::uint64_t>(kChunk, limit - bytes.size());
        const std::size_t old = bytes.size();
        bytes.resize(old + want);
        auto got = read_into(fd, bytes.data() + old, want);
        if (!got) return std::unexpected(got.error());
        bytes.resize(old + *got);
        // read_into returns less than asked only at the end of the file, so a short chunk ends the
        // loop without another call.
        if (*got < want) break;
    }
    return bytes;
}

FsResult<std::size_t> read_into(int fd, char* buffer, std::size_t size, std::uint64_t expected) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t step = ::read(fd, buffer + got, size - got);
        if (step < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                clear_nonblocking(fd);
                continue;
            }
            return failure();
        }
        if (step == 0) break;
        got += static_cast<std::size_t>(step);
        // With a 65536-byte buffer and 1000 bytes expected, a first read of 1000 ends here. A file
        // that has shrunk since ends at the zero read above instead.
        if (expected != 0 && got >= expected) break;
    }
    return got;
}

FsResult<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return failure();
        }
        // Nothing taken and no error: trying again would only spin.
        if (wrote == 0) return failure(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

FsResult<std::uint64_t> copy_contents(int from, int to) {
    std::uint64_t copied = 0;
    // The kernel copies without a round trip through our memory where it can.
    for (;;) {
        const ssize_t sent = ::sendfile(to, from, nullptr, 1 << 20);
        if (sent > 0) {
            copied += static_cast<std::uint64_t>(sent);
            continue;
        }
        if (sent == 0) return copied;
        if (errno == EINTR) continue;
        // Falls back to read and write only while nothing has been copied, so both positions are
        // still where they started and no byte is written twice. After some progress the same
        // errors are returned.
        if ((errno == EINVAL || errno == ENOSYS) && copied == 0) break;
        return failure();
    }
    std::string buffer(1 << 16, '\0');
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return failure();
        }
        if (got == 0) return copied;
        if (auto wrote = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got))); !wrote) {
            return std::unexpected(wrote.error());
        }
        copied += static_cast<std::uint64_t>(got);
    }
}

FsResult<void> sync_file(int fd) {
    if (::fsync(fd) != 0) return failure();
    return {};
}

// fchmod applies the bits without the umask, which does reduce a mode given at creation.
FsResult<void> set_permissions(int fd, std::uint32_t permissions) {
    if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0) return failure();
    return {};
}

FsResult<void> make_directory_at(int dir_fd, const std::string& name, bool exist_ok) {
    if (::mkdirat(dir_fd, name.c_str(), 0777) == 0) return {};
    if (errno == EEXIST && exist_ok) {
        // The link is not followed, so a symbolic link to a directory still counts as a taken
        // name. EEXIST is then passed explicitly because this query may have changed errno.
        auto info = stat_at(dir_fd, name, false);
        if (info && info->kind == FileKind::directory) return {};
        return failure(EEXIST);
    }
    return failure();
}

FsResult<void> rename_at(int from_dir, const std::string& from_name, int to_dir, const std::string& to_name,
                         bool no_replace) {
    if (::renameat2(from_dir, from_name.c_str(), to_dir, to_name.c_str(), no_replace ? RENAME_NOREPLACE : 0) != 0) {
        return failure();
    }
    return {};
}

// Removes a link itself, not its target; with no AT_REMOVEDIR flag a directory is refused.
FsResult<void> unlink_at(int dir_fd, const std::string& name) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return failure();
    return {};
}

namespace {

// FIFOs, sockets and devices come out as other with kind_known true; only DT_UNKNOWN leaves the
// caller to query the kind.
DirectoryEntry entry_of(std::string_view name, unsigned char type) {
    DirectoryEntry item{std::string(name), FileKind::other, true};
    switch (type) {
        case DT_REG: item.kind = FileKind::regular; break;
        case DT_DIR: item.kind = FileKind::directory; break;
        case DT_LNK: item.kind = FileKind::symlink; break;
        case DT_UNKNOWN: item.kind_known = false; break;
        default: break;
    }
    return item;
}

}  // namespace

FsResult<std::vector<DirectoryEntry>> directory_entries_once(int dir_fd) {
    alignas(8) char buffer[32768];
    std::vector<DirectoryEntry> names;
    for (;;) {
        const ssize_t got = ::getdents64(dir_fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return failure();
        }
        if (got == 0) return names;
        for (ssize_t at = 0; at < got;) {
            // Records vary in length and can be shorter than dirent64, so only the fixed fields
            // before the name are copied; copying the whole struct could read past the buffer.
            dirent64 entry;
            std::memcpy(&entry, buffer + at, offsetof(dirent64, d_name));
            const std::string_view name(buffer + at + offsetof(dirent64, d_name));
            // Advances before the skip below, which would otherwise meet the same record for ever.
            at += entry.d_reclen;
            if (name == "." || name == "..") continue;
            names.push_back(entry_of(name, entry.d_type));
        }
    }
}

FsResult<UniqueFd> open_new_file(int dir_fd, const std::string& name) {
    return open_at(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL, 0666);
}

// Tries at most 101 names: for notes these are notes, then notes-1 and so on to notes-100. Only
// EEXIST leads to the next name; another error, such as a full disk, is returned at once. The
// umask reduces the permissions.
FsResult<NewFile> create_exclusive(int dir_fd, const std::string& preferred_name, std::uint32_t permissions) {
    for (int attempt = 0; attempt <= 100; ++attempt) {
        std::string name = attempt == 0 ? preferred_name : preferred_name + "-" + std::to_string(attempt);
        auto fd = open_at(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL, static_cast<mode_t>(permissions));
        if (fd) return NewFile{std::move(*fd), std::move(name)};
        if (fd.error().value() != EEXIST) return std::unexpected(fd.error());
    }
    return failure(EEXIST);
}

}  // namespace platform
