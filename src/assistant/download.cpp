#include "assistant/download.hpp"

#include <optional>

#include "assistant/staged_download.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "platform/folders.hpp"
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
    auto staged = StagedDownload::open(target);
    if (!staged) return base::fail(staged.error());
    if (auto written = staged->append(bytes); !written) return written;
    return staged->commit();
}

base::Result<std::optional<std::filesystem::path>> choose_download_location(const shell::App& app,
                                                                           const std::string& caller,
                                                                           const std::string& name) {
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
    if (chosen->is_null()) return std::optional<std::filesystem::path>();
    if (!chosen->is_string()) return base::fail("Save location is not a file path: " + chosen->dump());
    const std::string location = chosen->get<std::string>();
    if (location.empty() || location.front() != '/') {
        return base::fail("Save location is not a file path: " + location);
    }
    return std::optional<std::filesystem::path>(location);
}

base::Result<base::Json> save_assistant_download(const shell::App& app, const std::string& caller,
                                                 const std::string& name, const std::string& data_base64) {
    auto bytes = base::base64_decode(data_base64);
    if (!bytes) return base::fail("Download body is not base64: " + bytes.error());
    if (bytes->empty()) return base::fail("Download body is empty");
    auto location = choose_download_location(app, caller, name);
    if (!location) return base::fail(std::move(location.error()));
    if (!*location) return base::Json(nullptr);
    if (auto written = write_download(**location, *bytes); !written) {
        return base::fail("Failed to write file: " + written.error());
    }
    return base::Json((*location)->string());
}

}  // namespace assistant
