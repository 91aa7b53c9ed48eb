#include "shell/gtk/dialogs.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/folders.hpp"
#include "shell/dialogs.hpp"
#include "shell/gtk/desktop.hpp"

namespace shell::gtk {
namespace {

using base::Json;

// ---- the chooser -----------------------------------------------------------

// Extensions match whatever their case on disk: "png" also takes "PHOTO.PNG".
std::string pattern_for(std::string_view extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        if (!lower && !upper) {
            pattern += c;
            continue;
        }
        const char small = lower ? c : static_cast<char>(c - 'A' + 'a');
        const char large = upper ? c : static_cast<char>(c - 'a' + 'A');
        pattern += '[';
        pattern += small;
        pattern += large;
        pattern += ']';
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& wanted : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        std::string shown;
        for (const auto& extension : wanted.extensions) {
            // A leading dot is a common slip ("png" and ".png" mean the same).
            std::string_view bare = extension;
            while (bare.starts_with('.')) bare.remove_prefix(1);
            if (bare.empty()) continue;
            gtk_file_filter_add_pattern(filter, pattern_for(bare).c_str());
            shown += shown.empty() ? "" : ", ";
            shown += "*." + std::string(bare);
        }
        gtk_file_filter_set_name(filter, wanted.name.empty() ? shown.c_str() : wanted.name.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// A relative default path (a bare file name, say) is taken from the user's download
// folder, never from the folder the program happened to start in.
std::filesystem::path from_download_folder(const std::filesystem::path& path) {
    if (path.is_absolute()) return path;
    auto folder = platform::download_dir();
    return folder ? *folder / path : path;
}

// A folder opens there; a file opens its folder, with the file picked when opening
// or its name filled in when saving.
void apply_default_path(GtkFileChooser* chooser, const std::string& text, FileDialogKind kind) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path path = fs::absolute(from_download_folder(fs::path(text)), error);
    if (error) return;
    if (fs::is_directory(path, error)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    const fs::path parent = path.parent_path();
    if (!parent.empty() && fs::is_directory(parent, error)) {
        gtk_file_chooser_set_current_folder(chooser, parent.c_str());
    }
    if (kind == FileDialogKind::Save) {
        if (path.has_filename()) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else if (fs::exists(path, error)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
}

Json chosen_paths(GtkFileChooser* chooser, bool multiple) {
    if (!multiple) {
        gchar* name = gtk_file_chooser_get_filename(chooser);
        if (name == nullptr) return nullptr;
        Json path = std::string(name);
        g_free(name);
        return path;
    }
    Json paths = Json::array();
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* node = names; node != nullptr; node = node->next) {
        paths.push_back(std::string(static_cast<const char*>(node->data)));
    }
    g_slist_free_full(names, g_free);
    return paths;
}

const char* default_title(const FileDialogOptions& options, FileDialogKind kind) {
    if (kind == FileDialogKind::Save) return "Save File";
    if (options.directory) return options.multiple ? "Select Folders" : "Select Folder";
    return options.multiple ? "Open Files" : "Open File";
}

// Whether a window of ours is kept above the others now, as the window manager has it.
bool one_of_ours_is_kept_above(GtkWindow* except) {
    GList* windows = gtk_window_list_toplevels();
    bool above = false;
    for (GList* node = windows; node != nullptr && !above; node = node->next) {
        auto* window = static_cast<GtkWidget*>(node->data);
        if (window == GTK_WIDGET(except) || !gtk_widget_get_visible(window)) continue;
        GdkWindow* gdk = gtk_widget_get_window(window);
        above = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0;
    }
    g_list_free(windows);
    return above;
}

// Runs `dialog` above every window of ours, whichever of them asked for it. Transient for
// its owner and modal to it, the window manager keeps it above the owner and the owner
// waits for it; but a window kept above the others (the Ask panel, the pet) stays above a
// dialog that belongs to another window, and may hide its buttons. So while one of ours is
// kept above, the dialog is kept above too.
gint run_above_our_windows(GtkDialog* dialog, GtkWindow* owner) {
    auto* window = GTK_WINDOW(dialog);
    if (owner != nullptr) gtk_window_set_transient_for(window, owner);
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_destroy_with_parent(window, TRUE);
    gtk_window_set_keep_above(window, one_of_ours_is_kept_above(window) ? TRUE : FALSE);
    return gtk_dialog_run(dialog);
}

Json run_chooser(const FileDialogOptions& options, FileDialogKind kind, GtkWindow* owner) {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_SAVE;
    if (kind == FileDialogKind::Open) {
        action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    }
    // GTK's own chooser rather than a desktop portal's: only a window of our own can be
    // kept above our other windows.
    const char* accept = kind == FileDialogKind::Save ? "_Save" : (options.directory ? "_Select" : "_Open");
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(options.title ? options.title->c_str() : default_title(options, kind), owner,
                                    action, "_Cancel", GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
    if (kind == FileDialogKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.directory) add_filters(chooser, options.filters);
    if (options.default_path) {
        apply_default_path(chooser, *options.default_path, kind);
    } else if (kind == FileDialogKind::Save) {
        if (auto folder = platform::download_dir()) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
    }

    const gint response = run_above_our_windows(GTK_DIALOG(dialog), owner);
    Json result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) result = chosen_paths(chooser, options.multiple);
    gtk_widget_destroy(dialog);
    // Nothing picked in a multiple chooser reads the same as a cancel.
    if (result.is_array() && result.empty()) return nullptr;
    return result;
}

// GTK's own message dialog, modal to its owner, with the page's texts.
std::optional<std::string> run_message(const MessageDialogOptions& options, GtkWindow* owner) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (options.kind == "warning") type = GTK_MESSAGE_WARNING;
    if (options.kind == "error") type = GTK_MESSAGE_ERROR;
    GtkWidget* dialog =
        gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", options.message.c_str());
    if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
    if (options.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.c_str(), GTK_RESPONSE_OK);
    const gint response = run_above_our_windows(GTK_DIALOG(dialog), owner);
    gtk_widget_destroy(dialog);
    if (response == GTK_RESPONSE_OK) return options.ok_label;
    if (response == GTK_RESPONSE_CANCEL) return options.cancel_label;
    return std::nullopt;
}

class GtkDialogs final : public DialogPresenter {
public:
    Json choose_files(FileDialogKind kind, const FileDialogOptions& options, const Window* owner) override {
        return run_chooser(options, kind, owner_of(owner));
    }
    std::optional<std::string> show_message(const MessageDialogOptions& options, const Window* owner) override {
        return run_message(options, owner_of(owner));
    }

private:
    static GtkWindow* owner_of(const Window* owner) {
        return owner != nullptr && *owner ? gtk_window_of(owner->native()) : nullptr;
    }
};

}  // namespace

Plugin dialog_plugin() { return shell::dialog_plugin(dialog_presenter()); }

std::shared_ptr<DialogPresenter> dialog_presenter() {
    static const auto presenter = std::make_shared<GtkDialogs>();
    return presenter;
}

}  // namespace shell::gtk
