#include "shell/local_files.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/device_files.hpp"
#include "platform/folders.hpp"
#include "shell/assets.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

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

fs::path normal_form(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    // "/data/" ends in an empty name, which no child path has.
    if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
    return normal;
}

// Where a request lands: the root's canonical path, which holds no link, and
// the rest of the request below it ("." for the root itself).
struct Placement {
    fs::path root;
    fs::path below;
};

std::optional<Placement> place_in_scope(const LocalFileScope& scope, const fs::path& requested) {
    for (const fs::path& root : scope.roots) {
        auto canonical = platform::canonical_path(root);
        if (!canonical) continue;
        for (const fs::path& spelling : {normal_form(root), *canonical}) {
            if (lies_within(requested, spelling)) return Placement{*canonical, requested.lexically_relative(spelling)};
        }
    }
    return std::nullopt;
}

platform::FsResult<base::UniqueFd> open_placed(const Placement& placement, platform::FileInfo& info) {
    if (placement.below == ".") return platform::open_regular_for_reading(placement.root, &info);
    auto root = platform::open_directory(placement.root);
    if (!root) return std::unexpected(root.error());
    return platform::open_regular_beneath(root->get(), placement.below, &info);
}

}  // namespace

base::Result<LocalFile> open_local_file(const LocalFileScope& scope, std::string_view url_path) {
    const std::string shown = decoded_path(url_path);
    const std::string not_allowed = "path not allowed by the asset scope: " + shown;
    const fs::path requested(shown);
    // An embedded NUL would make the system see a shorter path than the one checked.
    if (!requested.is_absolute() || shown.find('\0') != std::string::npos) return base::fail(not_allowed);

    // Lexical ".." is safe to fold: below the root no link is followed, so no
    // name can stand for another folder than the one it is spelt under.
    const auto placement = place_in_scope(scope, normal_form(requested));
    if (!placement) return base::fail(not_allowed);

    platform::FileInfo info;
    auto opened = open_placed(*placement, info);
    if (!opened) {
        const int error = opened.error().value();
        if (error == ELOOP || error == EXDEV) return base::fail(not_allowed);
        return base::fail("asset not found: " + shown);
    }
    return LocalFile{std::move(*opened), info.size, content_type_for(shown)};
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
