/*
 * Serves the command that turns a folder name and an optional relative path into a full path.
 * resolve_directory reads both arguments, gets the base from folder_named and joins the path to it
 * after a check on its spelling; the first step that fails supplies the error the page receives.
 */
#include "shell/path_plugin.hpp"

#include <filesystem>

#include "shell/arguments.hpp"
#include "shell/replies.hpp"
#include "platform/folders.hpp"
#include "shell/command_call.hpp"

namespace shell {
namespace {

base::Result<std::filesystem::path> folder_named(const std::string& name) {
    if (name == "resource") return platform::resource_dir();
    if (name == "appData") return platform::roaming_data_dir();
    if (name == "appCache") return platform::local_data_dir();
    if (name == "home") {
        auto home = platform::home_dir();
        if (!home) return base::fail("unknown path");
        return std::filesystem::path(*home);
    }
    return base::fail("unknown folder `" + name + "`: expected resource, appData, appCache or home");
}

base::Result<base::Json> resolve_directory(const CommandCall& call) {
    auto name = shell::read_text(shell::ArgumentRequest{"resolve_directory", "directory", call});
    if (!name) return base::fail(std::move(name.error()));
    auto inside = shell::read_optional<std::string>(
        shell::ArgumentRequest{"resolve_directory", "path", call}, shell::text_value);
    if (!inside) return base::fail(std::move(inside.error()));
    auto folder = folder_named(*name);
    if (!folder) return base::fail(std::move(folder.error()));
    // A missing and an empty path both mean the folder itself. Joining an empty path would add a
    // trailing slash.
    if (!*inside || (*inside)->empty()) return base::Json(folder->string());
    // Joined to an absolute path, the folder would be dropped and the answer name another place.
    const std::filesystem::path relative(**inside);
    // Folding a relative path leaves any remaining ".." at its front, so testing the first
    // component is enough: "a/../b" becomes "b" and passes, while "a/../../b" becomes "../b" and
    // is refused.
    const auto normal = relative.lexically_normal();
    if (relative.is_absolute() || (normal.begin() != normal.end() && *normal.begin() == "..")) {
        return base::fail("the path must stay inside the folder: " + **inside);
    }
    return base::Json((*folder / normal).string());
}

}  // namespace

Plugin path_plugin() {
    return Plugin{"path",
                  {{"resolve_directory", [](CommandCall call) { shell::answer(call.reply, resolve_directory(call)); }}}};
}

}  // namespace shell
