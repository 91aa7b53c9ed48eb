#pragma once
// The desktop's dialogs for pages: "plugin:dialog|open", "plugin:dialog|save" and
// "plugin:dialog|message". The commands read their options here; a presenter of the
// backend shows the dialog (the real desktop) or serves a scripted answer (tests).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "shell/app.hpp"

namespace shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

enum class FileDialogKind { Open, Save };

// {"title": text, "defaultPath": text, "filters": [{"name": text, "extensions": [text]}],
//  "multiple": bool, "directory": bool}   (the last two for open only)
struct FileDialogOptions {
    std::optional<std::string> title;
    bool multiple = false;
    bool directory = false;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

// {"message": text, "title": text, "kind": "info" | "warning" | "error",
//  "okLabel": text, "cancelLabel": text}; a cancel button shows only with its label.
struct MessageDialogOptions {
    std::string message;
    std::optional<std::string> title;
    std::string kind = "info";
    std::string ok_label = "Ok";
    std::optional<std::string> cancel_label;
};

// Every dialog belongs to the window that asked for it (`owner`) and blocks it while it is
// open. It stays above every window of ours, the owner and those kept above all others
// alike, so none of them hides its buttons. A null owner (no window asked, or it is gone)
// gives a dialog of its own.
class DialogPresenter {
public:
    virtual ~DialogPresenter() = default;
    // The chosen path, a list of paths for "multiple", or null when cancelled. Main thread.
    virtual base::Json choose_files(FileDialogKind kind, const FileDialogOptions& options, const Window* owner) = 0;
    // The text of the button pressed, or nothing when the dialog was dismissed. Main thread.
    virtual std::optional<std::string> show_message(const MessageDialogOptions& options, const Window* owner) = 0;
};

// The desktop's dialog presenter for native code that asks the user itself (a
// download to save, say). Managed on the App by the program that built the dialogs.
struct DesktopDialogs {
    std::shared_ptr<DialogPresenter> presenter;
};

// Answers "open" and "save" with the presenter's paths, "message" with its button text;
// each dialog belongs to the calling page's window.
Plugin dialog_plugin(std::shared_ptr<DialogPresenter> presenter);

}  // namespace shell
