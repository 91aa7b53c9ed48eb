#include "shell/local_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folders.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{512} * 1024 * 1024;

// The encoded form decodes to "//home/...": the first slash only separated the
// host from the path.
std::string decoded_path(std::string_view url_path) {
    std::string path = percent_decode(url_path.substr(0, url_path.find_first_of("?#")));
    if (path.starts_with("//")) path.erase(0, 1);
    return path;
}

// Component-wise, so "/data2" is not mistaken for a child of "/data".
bool lies_within(const fs::path& candidate, const fs::path& root) {
    return std::ranges::mismatch(root, candidate).in1 == root.end();
}

bool allowed_by(const LocalFileScope& scope, const fs::path& canonical_path) {
    return std::ranges::any_of(scope.roots, [&](const fs::path& root) {
        std::error_code error;
        const fs::path canonical_root = fs::canonical(root, error);
        return !error && lies_within(canonical_path, canonical_root);
    });
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Type and size come from the opened descriptor, not from the name, so a file
// swapped after the scope check cannot slip in as something else. O_NONBLOCK
// keeps a FIFO from hanging the open; it is inert for regular files.
base::Result<std::string> read_regular_file(const fs::path& path, const std::string& shown) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0) return base::fail("asset not found: " + shown);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return base::fail("asset not found: " + shown);
    }
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxFileBytes) {
        return base::fail("asset too large: " + shown);
    }

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return base::fail("could not read asset " + shown + ": " + std::strerror(errno));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // A file still growing while it is read must not get past the limit either.
        if (bytes.size() > kMaxFileBytes) return base::fail("asset too large: " + shown);
    }
    return bytes;
}

}  // namespace

base::Result<AssetResponse> resolve_local_file(const LocalFileScope& scope, std::string_view url_path) {
    const std::string shown = decoded_path(url_path);
    const fs::path requested(shown);
    // An embedded NUL would make the system see a shorter path than the one checked.
    if (!requested.is_absolute() || shown.find('\0') != std::string::npos) {
        return base::fail("path not allowed by the asset scope: " + shown);
    }

    std::error_code error;
    const fs::path canonical_path = fs::canonical(requested, error);
    if (error) return base::fail("asset not found: " + shown);
    if (!allowed_by(scope, canonical_path)) {
        return base::fail("path not allowed by the asset scope: " + shown);
    }

    auto bytes = read_regular_file(canonical_path, shown);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return AssetResponse{std::move(*bytes), content_type_for(shown)};
}

LocalFileScope program_local_file_scope() {
    LocalFileScope scope;
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (!error && executable.has_parent_path()) scope.roots.push_back(executable.parent_path());
    if (auto data_dir = platform::roaming_data_dir()) scope.roots.push_back(std::move(*data_dir));
    return scope;
}

}  // namespace shell
