#pragma once
// The directory walk shared by list, find and grep: depth first, each directory's
// entries in byte order of their names, links never followed.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "devices/path_policy.hpp"
#include "devices/tool_error.hpp"
#include "platform/device_files.hpp"

namespace devices {

// What the walk does after an entry: go on with the next, go into it (a folder), or stop.
enum class Visit { next, descend, stop };

struct OpenFolder {
    platform::UniqueFd fd;
    std::filesystem::path path;
};
// The visitor may keep the folder open past its visit (a search pool reads its files later).
using Folder = std::shared_ptr<const OpenFolder>;
using Visitor =
    std::function<Visit(const Folder& folder, const std::filesystem::path& dir, const platform::DirectoryEntry& entry)>;

void walk(const std::filesystem::path& start, const Visitor& visit);

// The entry's kind without following a link: from the directory when it says,
// else from its metadata. Nothing when that cannot be read.
std::optional<platform::FileKind> kind_of(int dir_fd, const platform::DirectoryEntry& entry);

bool is_hidden(std::string_view name);

// The canonical path of a granted directory; "not_a_dir" for anything else.
ToolResult<std::filesystem::path> resolve_directory(std::string_view path, const GrantedRoots& roots);

}  // namespace devices
