#include "devices/fs_walk.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace devices {

namespace fs = std::filesystem;
using platform::FileKind;

void walk(const fs::path& start, const Visitor& visit) {
    // A folder below the start is opened from its parent, which stays open while any of
    // its sub-folders wait: no path is looked up again, and a link swapped in since the
    // parent was read is refused.
    struct Waiting {
        Folder parent;
        std::string name;
    };
    std::vector<Waiting> stack{{nullptr, {}}};
    while (!stack.empty()) {
        const Waiting next = std::move(stack.back());
        stack.pop_back();
        auto opened = next.parent ? platform::open_directory_at(next.parent->fd.get(), next.name)
                                  : platform::open_directory(start);
        if (!opened) continue;
        const Folder folder = std::make_shared<const OpenFolder>(
            OpenFolder{std::move(*opened), next.parent ? next.parent->path / next.name : start});
        auto entries = platform::directory_entries_once(folder->fd.get());
        if (!entries) continue;
        std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        for (const auto& entry : *entries) {
            const Visit action = visit(folder, folder->path, entry);
            if (action == Visit::stop) return;
            if (action == Visit::descend) stack.push_back({folder, entry.name});
        }
    }
}

// The entry's kind without following a link: from the directory when it says,
// else from its metadata. Nothing when that cannot be read.
std::optional<FileKind> kind_of(int dir_fd, const platform::DirectoryEntry& entry) {
    if (entry.kind_known) return entry.kind;
    auto info = platform::stat_at(dir_fd, entry.name, false);
    if (!info) return std::nullopt;
    return info->kind;
}

bool is_hidden(std::string_view name) { return name.starts_with('.'); }

ToolResult<fs::path> resolve_directory(std::string_view path, const GrantedRoots& roots) {
    auto resolved = resolve_granted_path(path, roots);
    if (!resolved) return resolved;
    auto info = platform::stat_path(*resolved, true);
    if (!info || info->kind != FileKind::directory) {
        return tool_fail(code::not_a_dir, std::string(path) + " is not a directory");
    }
    return resolved;
}

}  // namespace devices
