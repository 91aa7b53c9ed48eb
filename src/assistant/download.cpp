#include "assistant/download.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assistant/main_thread.hpp"
#include "base/atomic_file.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "shell/app.hpp"
#include "shell/dialogs.hpp"

namespace assistant {
namespace {

std::string system_error(int error) { return std::strerror(error); }

}  // namespace

std::string suggested_download_name(const std::string& name) {
    std::string replaced = name;
    for (char& c : replaced) {
        if (c == '\0' || c == '\n' || c == '\r' || c == '/' || c == ':' || c == '\\') c = '_';
    }
    const std::string trimmed(base::trim_unicode_space(replaced));
    return trimmed.empty() ? std::string("download") : trimmed;
}

base::Status write_download(const std::filesystem::path& target, const std::string& bytes) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string pattern = (folder / ("." + target.filename().string() + ".download-XXXXXX")).string();
    const int raw = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (raw < 0) return base::fail(system_error(errno));
    base::UniqueFd fd(raw);
    const std::filesystem::path temporary(pattern);
    auto abandon = [&](int error) {
        ::unlink(temporary.c_str());
        return base::fail(system_error(error));
    };
    // A replaced file keeps its permissions; a new one gets the usual ones of a user's file.
    struct stat existing {};
    const mode_t mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    if (::fchmod(fd.get(), mode) != 0) return abandon(errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return abandon(errno);
    fd.reset();
    if (auto replaced = base::replace_file(temporary, target); !replaced) {
        ::unlink(temporary.c_str());
        return replaced;
    }
    return base::ok();
}

base::Result<base::Json> save_assistant_download(const shell::App& app, const std::string& name,
                                                 const std::string& data_base64) {
    auto bytes = base::base64_decode(data_base64);
    if (!bytes) return base::fail("Download body is not base64: " + bytes.error());
    if (bytes->empty()) return base::fail("Download body is empty");
    const std::string suggested = suggested_download_name(name);
    auto dialogs = app.try_state<shell::DesktopDialogs>();
    if (!dialogs || !dialogs->presenter) return base::fail("Save panel failed: this desktop has no save dialog");
    // The dialog is modal on the main thread; this task waits for the user's choice.
    auto chosen = call_on_main<base::Json>(app, [presenter = dialogs->presenter, suggested](const shell::App&) {
        shell::FileDialogOptions options;
        options.default_path = suggested;
        return base::Result<base::Json>(presenter->choose_files(shell::FileDialogKind::Save, options));
    });
    if (!chosen) return base::fail("Save panel failed: " + chosen.error());
    if (chosen->is_null()) return base::Json(nullptr);
    if (!chosen->is_string()) return base::fail("Save location is not a file path: " + chosen->dump());
    const std::string location = chosen->get<std::string>();
    if (location.empty() || location.front() != '/') {
        return base::fail("Save location is not a file path: " + location);
    }
    if (auto written = write_download(location, *bytes); !written) {
        return base::fail("Failed to write file: " + written.error());
    }
    return base::Json(location);
}

}  // namespace assistant
