#pragma once
// File-system calls for the assistant's device tools and for the local files
// served to the pages. Every object is reached either through a path that holds
// no symbolic link at all (a canonical path, opened so that a link swapped in
// after the check makes the open fail instead of being followed) or by names
// under an open directory, never following a link in them. So nothing these
// calls touch can be redirected outside the folders allowed between the check
// and the use.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/unique_fd.hpp"

namespace platform {

template <class T>
using FsResult = std::expected<T, std::error_code>;

using base::UniqueFd;

enum class FileKind { regular, directory, symlink, other };

// What the tools need of an object's metadata.
struct FileInfo {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;  // since 1970, UTC
    std::int64_t modified_nanoseconds = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t permissions = 0;  // the mode's permission bits

    bool same_object(const FileInfo& other) const { return device == other.device && inode == other.inode; }
};

// realpath(3): every link resolved, "." and ".." removed.
FsResult<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// stat(2) or lstat(2) of a path.
FsResult<FileInfo> stat_path(const std::filesystem::path& path, bool follow_links);
// fstatat(2) of one name under a directory.
FsResult<FileInfo> stat_at(int dir_fd, const std::string& name, bool follow_links);
FsResult<FileInfo> stat_fd(int fd);

// The directory at a path that must hold no symbolic link in any component (a
// canonical path), opened for use with the *at() calls. Should a link appear
// there meanwhile, the open fails with ELOOP instead of following it.
FsResult<UniqueFd> open_directory(const std::filesystem::path& path);
// One directory under another; a link in its place is refused, not followed.
FsResult<UniqueFd> open_directory_at(int dir_fd, const std::string& name);

// Opens a regular file for reading without ever blocking on a FIFO or a device:
// the open itself is non-blocking and anything but a regular file is refused
// with EINVAL before a byte is read. `info_out` receives the file's metadata.
// The path form requires a path without links, as open_directory does.
FsResult<UniqueFd> open_regular_for_reading(int dir_fd, const std::string& name, FileInfo* info_out);
FsResult<UniqueFd> open_regular_for_reading(const std::filesystem::path& path, FileInfo* info_out);
// The same for a relative path of any depth under an open directory: no
// component may be a link (ELOOP), nor ".." and the path not absolute (EXDEV),
// so what opens lies below the directory whatever is renamed meanwhile.
FsResult<UniqueFd> open_regular_beneath(int dir_fd, const std::filesystem::path& relative, FileInfo* info_out);
// The same as the first form for a file read through once with read_into, which is
// left non-blocking: a regular file reads alike either way, and a search that opens
// thousands of files spares two calls on each.
FsResult<UniqueFd> open_regular_to_scan(int dir_fd, const std::string& name, FileInfo* info_out);

// Reads up to `limit` bytes from the current position; fewer only at the end.
FsResult<std::string> read_up_to(int fd, std::uint64_t limit);
// Reads into `buffer` until it is full or the file ends; answers the bytes read.
// With `expected` bytes known to be left (the size the file had when opened; 0 when
// not known) it stops once they are in, sparing the call that would find the end. A
// non-blocking descriptor that answers EAGAIN is made blocking and read again.
FsResult<std::size_t> read_into(int fd, char* buffer, std::size_t size, std::uint64_t expected = 0);
// Writes everything, retrying short and interrupted writes; a write that takes
// nothing fails with EIO.
FsResult<void> write_all(int fd, std::string_view bytes);
// Copies from the current positions to the end of `from`; answers the bytes copied.
FsResult<std::uint64_t> copy_contents(int from, int to);
// Flushes the file's data to the disk, so a rename never publishes an empty file.
FsResult<void> sync_file(int fd);
FsResult<void> set_permissions(int fd, std::uint32_t permissions);

// mkdirat(2); an existing directory of that name is no error when `exist_ok`.
FsResult<void> make_directory_at(int dir_fd, const std::string& name, bool exist_ok);

// renameat2(2); with `no_replace` an existing destination of any kind fails
// with EEXIST instead of being replaced.
FsResult<void> rename_at(int from_dir, const std::string& from_name, int to_dir, const std::string& to_name,
                         bool no_replace);
FsResult<void> unlink_at(int dir_fd, const std::string& name);

// Entries of a directory, "." and ".." left out, read through `dir_fd` itself, which is
// left at the directory's end: a walk reads each directory once, and needs no copy of the
// descriptor and no stream. The kind comes from the directory itself where the file
// system records it (`kind_known`), which saves a metadata query per entry.
struct DirectoryEntry {
    std::string name;
    FileKind kind = FileKind::other;
    bool kind_known = false;
};
FsResult<std::vector<DirectoryEntry>> directory_entries_once(int dir_fd);

// A new file of exactly this name (never through a link, never replacing anything).
FsResult<UniqueFd> open_new_file(int dir_fd, const std::string& name);

// Creates a new file beside others under `dir_fd` that no other name or link
// can stand in for: O_CREAT|O_EXCL|O_NOFOLLOW. When `preferred_name` is taken,
// "<preferred_name>-<n>" is tried, for n from 1 up to 100. Answers the name used.
struct NewFile {
    UniqueFd fd;
    std::string name;
};
FsResult<NewFile> create_exclusive(int dir_fd, const std::string& preferred_name, std::uint32_t permissions);

std::uint64_t current_process_id();

// The system's description and number: "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error);

}  // namespace platform
