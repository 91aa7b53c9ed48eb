#include "devices/path_policy.hpp"

#include <cstdlib>

#include "base/text.hpp"
#include "platform/device_files.hpp"

namespace devices {

namespace fs = std::filesystem;

namespace {

bool has_parent_component(const fs::path& path) {
    for (const auto& part : path) {
        if (part == "..") return true;
    }
    return false;
}

// What follows "~/" or "~\" at the start of a text, if it starts so.
std::optional<std::string_view> after_tilde_slash(std::string_view path) {
    if (path.size() >= 2 && path[0] == '~' && (path[1] == '/' || path[1] == '\\')) return path.substr(2);
    return std::nullopt;
}

// "~", "~/rest" and "~\rest" name the home folder; absolute paths stay; the rest
// lies under the home folder. `tilde_alone_is_home` is false for new paths, where
// a lone "~" is a name like any other.
fs::path expand(std::string_view path, const std::string& home, bool tilde_alone_is_home) {
    if (tilde_alone_is_home && path == "~") return fs::path(home);
    if (auto rest = after_tilde_slash(path)) return fs::path(home) / fs::path(std::string(*rest));
    fs::path as_path{std::string(path)};
    if (as_path.is_absolute()) return as_path;
    return fs::path(home) / as_path;
}

// Component by component: "/a/b" holds "/a/b/c" and itself, never "/a/bc".
bool starts_with_components(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// A granted root as the folder it grants. "~" and "~/rest" name the home folder
// and a folder under it, a relative root a folder under the home folder (the
// relay's default list is "Desktop", "Documents", "Downloads"), an absolute root
// itself. A root that names no folder of its own is refused rather than taken
// as the whole home folder, or as a folder above it: an empty one, a relative
// one that comes back to the home folder or leaves it, and any relative one
// while the home folder itself is not an absolute path.
ToolResult<fs::path> granted_root_folder(const std::string& root, const std::string& home) {
    if (base::trim_unicode_space(root).empty()) return tool_fail(code::invalid_args, "granted root is empty");
    const fs::path as_sent{root};
    if (as_sent.is_absolute()) return as_sent;
    const auto rest = root == "~" ? std::optional<std::string_view>("") : after_tilde_slash(root);
    const bool from_tilde = rest.has_value();
    const fs::path below_home = from_tilde ? fs::path(std::string(*rest)) : as_sent;
    const auto not_a_folder = [&] {
        return tool_fail(code::invalid_args,
                         "granted root \"" + root +
                             "\" names no folder under the home folder: write \"~\" for the home "
                             "folder itself, a folder name such as \"Documents\", or an absolute path");
    };
    if (has_parent_component(below_home)) return not_a_folder();
    if (!from_tilde && below_home.lexically_normal() == ".") return not_a_folder();
    const fs::path folder = fs::path(home) / below_home;
    if (!folder.is_absolute()) {
        return tool_fail(code::invalid_args, "granted root \"" + root + "\" is relative, and the home folder \"" +
                                                 home + "\" is not an absolute path");
    }
    return folder;
}

std::string joined(const GrantedRoots& roots) {
    std::string text;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (i > 0) text += ", ";
        text += roots[i];
    }
    return text;
}

}  // namespace

std::optional<std::string> home_directory() {
    if (const char* home = std::getenv("HOME")) return std::string(home);
    if (const char* profile = std::getenv("USERPROFILE")) return std::string(profile);
    return std::nullopt;
}

ToolResult<std::string> require_home_directory() {
    auto home = home_directory();
    if (!home) return tool_fail(code::internal, "home directory unavailable");
    return *home;
}

ToolResult<fs::path> resolve_granted_path(std::string_view path, const GrantedRoots& roots) {
    if (base::trim_unicode_space(path).empty()) return tool_fail(code::invalid_args, "path is empty");
    auto home = require_home_directory();
    if (!home) return std::unexpected(home.error());
    const fs::path expanded = expand(path, *home, true);
    // Refused before the file system is asked anything.
    if (has_parent_component(expanded)) {
        return tool_fail(code::permission_required, "path must not contain '..'");
    }
    std::vector<fs::path> root_folders;
    root_folders.reserve(roots.size());
    for (const auto& root : roots) {
        auto folder = granted_root_folder(root, *home);
        if (!folder) return std::unexpected(folder.error());
        root_folders.push_back(std::move(*folder));
    }
    auto canonical = platform::canonical_path(expanded);
    if (!canonical) {
        const int error = canonical.error().value();
        if (error == ENOENT || error == ENOTDIR) {
            return tool_fail(code::not_found, "no such file or directory: " + std::string(path));
        }
        return io_fail(canonical.error());
    }
    for (const auto& root_path : root_folders) {
        auto canonical_root = platform::canonical_path(root_path);
        if (!canonical_root) continue;  // a missing or unreadable root grants nothing
        if (starts_with_components(*canonical, *canonical_root)) return *canonical;
    }
    return tool_fail(code::permission_required,
                     std::string(path) + " is outside granted roots [" + joined(roots) + "]");
}

ToolResult<NewPath> resolve_granted_new_path(std::string_view path, const GrantedRoots& roots, bool create_parents) {
    auto home = require_home_directory();
    if (!home) return std::unexpected(home.error());
    fs::path expanded = expand(path, *home, false);
    if (has_parent_component(expanded)) {
        return tool_fail(code::permission_required, "path must not contain '..'");
    }
    // "Reports/" and "Reports/." name the folder "Reports"; only a root has no name.
    while ((expanded.filename().empty() || expanded.filename() == ".") && expanded.has_relative_path()) {
        expanded = expanded.parent_path();
    }
    const std::string name = expanded.filename().string();
    if (name.empty() || name == ".") return tool_fail(code::invalid_args, "path has no file name");
    const fs::path parent = expanded.parent_path();
    if (parent.empty()) return tool_fail(code::invalid_args, "path has no parent");

    if (create_parents && !platform::stat_path(parent, true)) {
        // The nearest ancestor that exists must itself be granted; only below it
        // are directories made, each opened without following a link before the
        // next is made inside it.
        fs::path ancestor = parent;
        std::vector<std::string> missing;
        while (!platform::stat_path(ancestor, true)) {
            if (!ancestor.has_relative_path() || ancestor.parent_path() == ancestor || ancestor.parent_path().empty()) {
                return tool_fail(code::permission_required, "cannot create directory tree");
            }
            missing.push_back(ancestor.filename().string());
            ancestor = ancestor.parent_path();
        }
        auto granted = resolve_granted_path(ancestor.string(), roots);
        if (!granted) return std::unexpected(granted.error());
        auto dir = platform::open_directory(*granted);
        if (!dir) return io_fail(dir.error());
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (it->empty() || *it == ".") continue;
            if (auto made = platform::make_directory_at(dir->get(), *it, true); !made) return io_fail(made.error());
            auto next = platform::open_directory_at(dir->get(), *it);
            if (!next) return io_fail(next.error());
            *dir = std::move(*next);
        }
    }

    auto canonical_parent = resolve_granted_path(parent.string(), roots);
    if (!canonical_parent) return std::unexpected(canonical_parent.error());
    auto info = platform::stat_path(*canonical_parent, true);
    if (!info || info->kind != platform::FileKind::directory) {
        return tool_fail(code::not_a_dir, display_path(*canonical_parent) + " is not a directory");
    }
    return NewPath{*canonical_parent, name};
}

HomeDisplay::HomeDisplay() {
    if (auto home = home_directory()) {
        if (auto canonical_home = platform::canonical_path(fs::path(*home))) home_ = std::move(*canonical_home);
    }
}

std::string HomeDisplay::operator()(const fs::path& path) const {
    if (home_ && starts_with_components(path, *home_)) {
        const std::string rest = path.lexically_relative(*home_).generic_string();
        if (rest.empty() || rest == ".") return "~";
        return "~/" + rest;
    }
    // A backslash is an ordinary character in a name here, not a separator.
    return path.generic_string();
}

std::string display_path(const fs::path& path) { return HomeDisplay()(path); }

void abbreviate_home_in_text(std::string& text) {
    auto home = home_directory();
    if (!home || home->empty() || *home == "/") return;
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(*home, from);
        if (at == std::string::npos) break;
        out.append(text, from, at - from);
        out += '~';
        from = at + home->size();
    }
    if (from == 0) return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

NameParts split_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return NameParts{std::string(name), "", false};
    }
    return NameParts{std::string(name.substr(0, dot)), std::string(name.substr(dot + 1)), true};
}

}  // namespace devices
