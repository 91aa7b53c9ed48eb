#include "assistant/download.hpp"

#include <system_error>

#include "base/atomic_file.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "platform/device_files.hpp"
#include "platform/folders.hpp"
#include "platform/plain_files.hpp"
#include "shell/app.hpp"
#include "shell/dialogs.hpp"

namespace assistant {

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
    auto staged = platform::create_temporary_file(folder, "." + target.filename().string() + ".download-");
    if (!staged) return base::fail(staged.error().message());
    auto abandon = [&](const std::string& text) {
        std::error_code ignored;
        std::filesystem::remove(staged->path, ignored);
        return base::fail(text);
    };
    // A replaced file keeps its permissions; a new one gets the usual ones of a user's file.
    const auto existing = platform::stat_path(target, true);
    if (auto set = platform::set_permissions(staged->fd.get(), existing ? existing->permissions : 0644); !set) {
        return abandon(set.error().message());
    }
    if (auto written = platform::write_all(staged->fd.get(), bytes); !written) {
        return abandon(written.error().message());
    }
    if (auto synced = platform::sync_file(staged->fd.get()); !synced) return abandon(synced.error().message());
    staged->fd.reset();
    if (auto replaced = base::replace_file(staged->path, target); !replaced) return abandon(replaced.error());
    return base::ok();
}

base::Result<base::Json> save_assistant_download(const shell::App& app, const std::string& caller,
                                                 const std::string& name, const std::string& data_base64) {
    auto bytes = base::base64_decode(data_base64);
    if (!bytes) return base::fail("Download body is not base64: " + bytes.error());
    if (bytes->empty()) return base::fail("Download body is empty");
    const std::string suggested = suggested_download_name(name);
    auto dialogs = app.try_state<shell::DesktopDialogs>();
    if (!dialogs || !dialogs->presenter) return base::fail("Save panel failed: this desktop has no save dialog");
    // The dialog is modal on the main thread; this task waits for the user's choice.
    shell::FileDialogOptions options;
    auto folder = platform::download_dir();
    options.default_path = folder ? (*folder / suggested).string() : suggested;
    auto chosen =
        app.call_on_main<base::Json>([presenter = dialogs->presenter, options, caller](const shell::App& main) {
            const auto owner = main.get_window(caller);
            return base::Result<base::Json>(
                presenter->choose_files(shell::FileDialogKind::Save, options, owner ? &*owner : nullptr));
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
