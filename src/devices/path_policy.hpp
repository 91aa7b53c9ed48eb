#pragma once
// Which paths the assistant's file tools may touch. The native side stores no
// grant: every call brings the folders the user granted ("grantedRoots"), and a
// path is accepted only when its canonical form lies inside one of them. Results
// name paths in a display form with "~" for the home folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/tool_error.hpp"

namespace devices {

using GrantedRoots = std::vector<std::string>;

// HOME when the variable exists (even empty), else USERPROFILE; read on every call.
std::optional<std::string> home_directory();
ToolResult<std::string> require_home_directory();

// The canonical path (no link left in it) of an existing object inside a granted
// root. Roots are folder names under the home folder ("Documents"), "~" or
// "~/..." forms, or absolute paths; a call with a root that names no folder of
// its own (empty, ".", one that climbs out with "..") is refused as a whole.
ToolResult<std::filesystem::path> resolve_granted_path(std::string_view path, const GrantedRoots& roots);

// Where a new object may be created: the canonical parent directory and the
// final name, which is not resolved (it may name an existing object, or a link,
// which the tools then never follow). A path ending in "/" or "/." names the
// folder it ends in; only a root has no final name.
struct NewPath {
    std::filesystem::path parent;
    std::string name;

    std::filesystem::path full() const { return parent / name; }
};
// With `create_parents`, missing directories above the new object are created
// inside the nearest existing ancestor, which must itself lie in a granted root.
ToolResult<NewPath> resolve_granted_new_path(std::string_view path, const GrantedRoots& roots, bool create_parents);

// "~", "~/rest" under the home folder, else the path itself.
std::string display_path(const std::filesystem::path& path);

// The same with the home folder looked up once, for tools that name many paths.
class HomeDisplay {
public:
    HomeDisplay();
    std::string operator()(const std::filesystem::path& path) const;

private:
    std::optional<std::filesystem::path> home_;
};

// Every occurrence of the home folder's text replaced by "~". Left alone when
// there is no home folder, it is empty, or it is "/" (every slash would turn
// into "~" and the text would become unreadable).
void abbreviate_home_in_text(std::string& text);

// The stem and extension of a final name: the extension follows the last "."
// unless that "." is the first character. "notes.txt" -> {"notes", "txt"},
// ".env" -> {".env", ""}, "Makefile" -> {"Makefile", ""}.
struct NameParts {
    std::string stem;
    std::string extension;
    bool has_extension = false;
};
NameParts split_name(std::string_view name);

}  // namespace devices
