/*
 * Chooses the folder the web engine may load a module from. The first candidate that exists is
 * resolved to its real path, then the folder, its parent and each entry are checked in turn, and
 * the first failed check ends the vetting with its message. One helper judges owner and write
 * rights for all three, so they follow the same rule.
 */
#include "shell/gtk/extension_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

namespace shell::gtk {

namespace {

namespace fs = std::filesystem;

// Keeps just the nine permission bits: a status mode of 0100664 gives "664".
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(mode & 0777));
    return text;
}

// Owned by root or by us, and writable by no one else. `what` names it in the answer.
base::Status only_ours(const fs::path& path, const struct stat& status, const char* what) {
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        return base::fail(std::string(what) + " " + path.string() + " belongs to user " +
                          std::to_string(status.st_uid));
    }
    // One of the two bits is enough to refuse: 0775 fails on the group's write bit, while 0755
    // passes.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return base::fail(std::string(what) + " " + path.string() + " may be written by others (mode " +
                          octal(status.st_mode) + ")");
    }
    return {};
}

base::Status vet_folder(const fs::path& path, const char* what) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return base::fail(std::string(what) + " " + path.string() + " is missing");
    if (!S_ISDIR(status.st_mode)) return base::fail(std::string(what) + " " + path.string() + " is not a folder");
    return only_ours(path, status, what);
}

}  // namespace

base::Result<fs::path> vetted_extension_folder(const fs::path& folder, const fs::path& module_name) {
    std::error_code error;
    // Links are resolved first, so the folder judged is the folder the engine reads.
    const fs::path real = fs::canonical(folder, error);
    if (error) return base::fail("the extension folder " + folder.string() + " cannot be read: " + error.message());
    if (auto vetted = vet_folder(real, "the extension folder"); !vetted) return base::fail(vetted.error());
    // Whoever can write the parent could rename the vetted folder away and put another in its
    // place.
    if (auto vetted = vet_folder(real.parent_path(), "the extension folder's parent"); !vetted) {
        return base::fail(vetted.error());
    }
    bool module_found = false;
    for (const auto& entry : fs::directory_iterator(real, error)) {
        const fs::path name = entry.path().filename();
        if (name != module_name)
            return base::fail("the extension folder " + real.string() + " also holds " + name.string());
        struct stat status {};
        // Unlike stat, lstat does not follow links, so a link bearing the module's name is refused
        // even when it points to a regular file.
        if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return base::fail("the extension module " + entry.path().string() + " is not a plain file");
        }
        if (auto vetted = only_ours(entry.path(), status, "the extension module"); !vetted) {
            return base::fail(vetted.error());
        }
        module_found = true;
    }
    // A folder that cannot be opened gives an iterator already at its end, so the loop is skipped
    // and the error shows up here.
    if (error) return base::fail("the extension folder " + real.string() + " cannot be listed: " + error.message());
    if (!module_found) return base::fail("the extension folder " + real.string() + " holds no " + module_name.string());
    return real;
}

base::Result<fs::path> find_extension_folder(const std::vector<fs::path>& candidates, const fs::path& module_name) {
    std::error_code error;
    for (const fs::path& candidate : candidates) {
        if (!fs::exists(candidate, error)) continue;
        return vetted_extension_folder(candidate, module_name);
    }
    // An empty path counts as success, which lets a caller tell an absent folder from a refused
    // one.
    return fs::path{};
}

}  // namespace shell::gtk
