#include "shell/gtk/dialogs.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "shell/arguments.hpp"
#include "shell/replies.hpp"
#include "shell/command_call.hpp"

namespace shell::gtk {
namespace {

using base::Json;

template <class To, class From>
To* as(From* object) {
    return reinterpret_cast<To*>(object);
}

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct DialogOptions {
    std::optional<std::string> title;
    bool multiple = false;
    bool directory = false;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

enum class DialogKind { Open, Save };

// ---- reading the options ---------------------------------------------------

// A member that may be absent or null; a present one must read.
template <class T>
base::Result<std::optional<T>> optional_member(const Json& object, const char* key,
                                               base::Result<T> (*reader)(const Json&)) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::optional<T>();
    auto value = reader(*found);
    if (!value) return base::fail(std::move(value.error()));
    return std::optional<T>(std::move(*value));
}

base::Result<std::vector<std::string>> text_list(const Json& value) {
    if (!value.is_array()) return base::fail(shell::invalid_type(value, "a sequence"));
    std::vector<std::string> items;
    for (const auto& item : value) {
        auto text = shell::text_value(item);
        if (!text) return base::fail(std::move(text.error()));
        items.push_back(std::move(*text));
    }
    return items;
}

base::Result<FileFilter> filter_value(const Json& value) {
    if (!value.is_object()) return base::fail(shell::invalid_type(value, "struct DialogFilter"));
    const auto name = value.find("name");
    if (name == value.end()) return base::fail("missing field `name`");
    const auto extensions = value.find("extensions");
    if (extensions == value.end()) return base::fail("missing field `extensions`");
    FileFilter filter;
    auto text = shell::text_value(*name);
    if (!text) return base::fail(std::move(text.error()));
    filter.name = std::move(*text);
    auto list = text_list(*extensions);
    if (!list) return base::fail(std::move(list.error()));
    filter.extensions = std::move(*list);
    return filter;
}

base::Result<std::vector<FileFilter>> filter_list(const Json& value) {
    if (!value.is_array()) return base::fail(shell::invalid_type(value, "a sequence"));
    std::vector<FileFilter> filters;
    for (const auto& item : value) {
        auto filter = filter_value(item);
        if (!filter) return base::fail(std::move(filter.error()));
        filters.push_back(std::move(*filter));
    }
    return filters;
}

base::Result<DialogOptions> options_value(const Json& value, DialogKind kind) {
    const bool open = kind == DialogKind::Open;
    if (!value.is_object()) {
        return base::fail(shell::invalid_type(value, open ? "struct OpenDialogOptions" : "struct SaveDialogOptions"));
    }
    DialogOptions options;
    auto title = optional_member(value, "title", shell::text_value);
    if (!title) return base::fail(std::move(title.error()));
    options.title = std::move(*title);
    auto default_path = optional_member(value, "defaultPath", shell::text_value);
    if (!default_path) return base::fail(std::move(default_path.error()));
    options.default_path = std::move(*default_path);
    auto filters = optional_member(value, "filters", filter_list);
    if (!filters) return base::fail(std::move(filters.error()));
    options.filters = filters->value_or(std::vector<FileFilter>{});
    // Saving writes one file, so the open-only switches are not even looked at.
    if (open) {
        auto multiple = optional_member(value, "multiple", shell::bool_value);
        if (!multiple) return base::fail(std::move(multiple.error()));
        options.multiple = multiple->value_or(false);
        auto directory = optional_member(value, "directory", shell::bool_value);
        if (!directory) return base::fail(std::move(directory.error()));
        options.directory = directory->value_or(false);
    }
    return options;
}

base::Result<DialogOptions> read_options(const CommandCall& call, std::string_view command, DialogKind kind) {
    auto read = shell::read_optional<DialogOptions>(
        shell::ArgumentRequest{command, "options", call},
        [kind](const Json& value) { return options_value(value, kind); });
    if (!read) return base::fail(std::move(read.error()));
    return read->value_or(DialogOptions{});
}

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

// A folder opens there; a file opens its folder, with the file picked when opening
// or its name filled in when saving.
void apply_default_path(GtkFileChooser* chooser, const std::string& text, DialogKind kind) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path path = fs::absolute(fs::path(text), error);
    if (error) return;
    if (fs::is_directory(path, error)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    const fs::path parent = path.parent_path();
    if (!parent.empty() && fs::is_directory(parent, error)) {
        gtk_file_chooser_set_current_folder(chooser, parent.c_str());
    }
    if (kind == DialogKind::Save) {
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

// Choosers open without a parent window, so the title is all that says what they are for.
const char* default_title(const DialogOptions& options, DialogKind kind) {
    if (kind == DialogKind::Save) return "Save File";
    if (options.directory) return options.multiple ? "Select Folders" : "Select Folder";
    return options.multiple ? "Open Files" : "Open File";
}

Json run_chooser(const DialogOptions& options, DialogKind kind) {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_SAVE;
    if (kind == DialogKind::Open) {
        action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title ? options.title->c_str() : default_title(options, kind), nullptr, action, nullptr, nullptr);
    auto* chooser = as<GtkFileChooser>(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
    if (kind == DialogKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.directory) add_filters(chooser, options.filters);
    if (options.default_path) apply_default_path(chooser, *options.default_path, kind);

    auto* native = as<GtkNativeDialog>(dialog);
    gtk_native_dialog_set_modal(native, TRUE);
    const gint response = gtk_native_dialog_run(native);
    Json result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) result = chosen_paths(chooser, options.multiple);
    gtk_native_dialog_destroy(native);
    g_object_unref(dialog);
    // Nothing picked in a multiple chooser reads the same as a cancel.
    if (result.is_array() && result.empty()) return nullptr;
    return result;
}

void open_command(CommandCall call) {
    auto options = read_options(call, "open", DialogKind::Open);
    if (!options) {
        shell::answer(call.reply, base::Result<Json>(base::fail(std::move(options.error()))));
        return;
    }
    shell::answer(call.reply, base::Result<Json>(run_chooser(*options, DialogKind::Open)));
}

void save_command(CommandCall call) {
    auto options = read_options(call, "save", DialogKind::Save);
    if (!options) {
        shell::answer(call.reply, base::Result<Json>(base::fail(std::move(options.error()))));
        return;
    }
    shell::answer(call.reply, base::Result<Json>(run_chooser(*options, DialogKind::Save)));
}

}  // namespace

Plugin dialog_plugin() { return Plugin{"dialog", {{"open", open_command}, {"save", save_command}}}; }

}  // namespace shell::gtk
