/*
 * Answers file and message dialogs from a queue of scripted answers. Both kinds describe the
 * request as a ShownDialog and hand it to next_answer, which records it and takes the oldest
 * answer under one lock. Answers are matched by order alone, whatever the dialog's kind, so they
 * must be queued in the order the dialogs will open.
 */
#include "shell/headless/dialogs.hpp"

#include <filesystem>

namespace shell::headless {

void ScriptedDialogs::queue_answer(DialogAnswer answer) {
    std::lock_guard guard(mutex_);
    answers_.push_back(std::move(answer));
}

std::vector<ShownDialog> ScriptedDialogs::shown() const {
    std::lock_guard guard(mutex_);
    return shown_;
}

std::optional<DialogAnswer> ScriptedDialogs::next_answer(ShownDialog shown) {
    std::lock_guard guard(mutex_);
    // Recorded before the queue is checked, so a dialog that finds no answer still appears in
    // shown().
    shown_.push_back(std::move(shown));
    if (answers_.empty()) return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

namespace {

std::optional<std::string> label_of(const Window* owner) {
    if (owner == nullptr) return std::nullopt;
    return owner->label();
}

}  // namespace

base::Json ScriptedDialogs::choose_files(FileDialogKind kind, const FileDialogOptions& options, const Window* owner) {
    ShownDialog shown;
    shown.owner = label_of(owner);
    shown.kind = kind == FileDialogKind::Save ? "save" : "open";
    shown.title = options.title;
    shown.multiple = kind == FileDialogKind::Open && options.multiple;
    shown.directory = kind == FileDialogKind::Open && options.directory;
    // "/home/u/a.txt" gives the name "a.txt" and the folder "/home/u"; a bare "a.txt" gives only
    // the name, and "/home/u/" only the folder, since its last component is empty.
    if (options.default_path) {
        const auto name = std::filesystem::path(*options.default_path).filename().string();
        if (!name.empty()) shown.suggested_name = name;
        const std::filesystem::path path(*options.default_path);
        if (path.is_absolute() && path.has_parent_path()) shown.folder = path.parent_path().string();
    }
    // Copied out first, because the next statement moves from shown.
    const bool multiple = shown.multiple;
    auto answer = next_answer(std::move(shown));
    // An answer holding only a button has no paths, so it counts as cancelled here, and it is used
    // up all the same.
    if (!answer || !answer->paths || answer->paths->empty()) return nullptr;
    if (!multiple) return answer->paths->front();
    base::Json paths = base::Json::array();
    for (const auto& path : *answer->paths) paths.push_back(path);
    return paths;
}

std::optional<std::string> ScriptedDialogs::show_message(const MessageDialogOptions& options, const Window* owner) {
    ShownDialog shown;
    shown.owner = label_of(owner);
    shown.kind = "message";
    shown.title = options.title;
    shown.message = options.message;
    auto answer = next_answer(std::move(shown));
    if (!answer) return std::nullopt;
    return answer->button;
}

}  // namespace shell::headless
