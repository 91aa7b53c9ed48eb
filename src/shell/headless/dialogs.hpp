#pragma once
// Dialogs on the simulated desktop: each dialog takes the next scripted answer, an
// unscripted one is cancelled, and every dialog shown is kept for the test to read.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/dialogs.hpp"

namespace shell::headless {

struct DialogAnswer {
    // The chosen files (one for save or a single open); nothing: cancelled.
    std::optional<std::vector<std::string>> paths;
    // The button pressed in a message dialog; nothing: dismissed.
    std::optional<std::string> button;
};

struct ShownDialog {
    std::string kind;  // "open", "save" or "message"
    std::optional<std::string> title;
    // The file name the dialog proposed (from its default path); nothing when none.
    std::optional<std::string> suggested_name;
    // The folder of an absolute default path, where the dialog opens; nothing when none.
    std::optional<std::string> folder;
    // The label of the window the dialog belongs to; nothing for a dialog of its own.
    std::optional<std::string> owner;
    bool multiple = false;
    bool directory = false;
    std::string message;  // message dialogs
};

class ScriptedDialogs final : public DialogPresenter {
public:
    void queue_answer(DialogAnswer answer);
    std::vector<ShownDialog> shown() const;

    base::Json choose_files(FileDialogKind kind, const FileDialogOptions& options, const Window* owner) override;
    std::optional<std::string> show_message(const MessageDialogOptions& options, const Window* owner) override;

private:
    std::optional<DialogAnswer> next_answer(ShownDialog shown);

    mutable std::mutex mutex_;
    std::deque<DialogAnswer> answers_;
    std::vector<ShownDialog> shown_;
};

}  // namespace shell::headless
