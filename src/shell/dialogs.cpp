/*
 * Lets pages open file choosers and message boxes through the commands of the "dialog" plugin.
 * Each command reads the call's arguments into an options struct, looks up the calling window as
 * the dialog's owner, asks the shared presenter and sends one answer. The readers hand failures
 * upwards as results, and the first one becomes the command's error answer, so bad arguments never
 * bring up a dialog. A dialog closed without a choice is a success with null, not an error.
 */
#include "shell/dialogs.hpp"

#include <string_view>

#include "shell/arguments.hpp"
#include "shell/replies.hpp"
#include "shell/command_call.hpp"

namespace shell {
namespace {

using base::Json;

// A member that may be absent or null; a present one must read.
template <class T>
base::Result<std::optional<T>> optional_member(const Json& object, const char* key,
                                               base::Result<T> (*reader)(const Json&)) {
    // Three outcomes are kept apart: absent or null gives a result holding an empty optional, a
    // readable value gives a filled one, and a value the reader refuses gives a failure. Callers
    // therefore test the result first and the optional inside it second.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::optional<T>();
    auto value = reader(*found);
    if (!value) return base::fail(std::move(value.error()));
    return std::optional<T>(std::move(*value));
}

// One item that `text_value` refuses fails the whole list, so a caller never gets a shortened one.
// An empty array is accepted and gives an empty list.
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
    // Both members must be present before either is read, so a filter without "extensions" is
    // reported as such even when its name would not read either. Other members are ignored.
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

// Filters keep the order the page gave them, and one bad filter fails them all.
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

// `kind` decides two things: which struct name a type error mentions, and whether "multiple" and
// "directory" are read. A save call that carries a malformed "multiple" therefore still succeeds.
base::Result<FileDialogOptions> options_value(const Json& value, FileDialogKind kind) {
    const bool open = kind == FileDialogKind::Open;
    if (!value.is_object()) {
        return base::fail(shell::invalid_type(value, open ? "struct OpenFileDialogOptions" : "struct SaveFileDialogOptions"));
    }
    FileDialogOptions options;
    auto title = optional_member(value, "title", shell::text_value);
    if (!title) return base::fail(std::move(title.error()));
    options.title = std::move(*title);
    auto default_path = optional_member(value, "defaultPath", shell::text_value);
    if (!default_path) return base::fail(std::move(default_path.error()));
    options.default_path = std::move(*default_path);
    auto filters = optional_member(value, "filters", filter_list);
    if (!filters) return base::fail(std::move(filters.error()));
    // No filters and an empty list come out the same, while the title and default path above stay
    // optional, so the presenter can tell an absent one from an empty text.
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

base::Result<FileDialogOptions> read_options(const CommandCall& call, std::string_view command, FileDialogKind kind) {
    // The options sit together in one "options" argument. The lambda is there to carry `kind`
    // along, since `options_value` needs it besides the value.
    auto read = shell::read_optional<FileDialogOptions>(
        shell::ArgumentRequest{command, "options", call},
        [kind](const Json& value) { return options_value(value, kind); });
    if (!read) return base::fail(std::move(read.error()));
    // A call that gives no options is valid and gets the defaults.
    return read->value_or(FileDialogOptions{});
}

// Unlike the file commands, the message command takes its arguments straight from the payload,
// with no "options" object around them.
base::Result<MessageDialogOptions> message_options(const CommandCall& call) {
    // The payload may also be raw bytes, in which case `get_if` gives null. Testing that first
    // keeps `is_object` from being called through a null pointer.
    const auto* payload = std::get_if<Json>(&call.payload);
    if (payload == nullptr || !payload->is_object()) {
        return base::fail("invalid args for command `message`: expected a map");
    }
    MessageDialogOptions options;
    auto message = shell::read_text(shell::ArgumentRequest{"message", "message", call});
    if (!message) return base::fail(std::move(message.error()));
    options.message = std::move(*message);
    // Reads one argument that may be left out. It captures `call` by reference, which is fine as
    // long as it is used only within this function.
    auto text = [&](const char* key) -> base::Result<std::optional<std::string>> {
        return shell::read_optional<std::string>(shell::ArgumentRequest{"message", key, call},
                                                    shell::text_value);
    };
    auto title = text("title");
    if (!title) return base::fail(std::move(title.error()));
    options.title = std::move(*title);
    auto kind = text("kind");
    if (!kind) return base::fail(std::move(kind.error()));
    // `*kind` is the optional inside the result and `**kind` the text itself. When the page gives
    // no kind, the default set by `MessageDialogOptions` stays. The spelling must match exactly:
    // "Error" is refused.
    if (*kind) {
        if (**kind != "info" && **kind != "warning" && **kind != "error") {
            return base::fail("invalid args `kind` for command `message`: expected info, warning or error");
        }
        options.kind = **kind;
    }
    auto ok_label = text("okLabel");
    if (!ok_label) return base::fail(std::move(ok_label.error()));
    // An absent label leaves the struct's default in place, whereas the cancel label below is
    // handed on as an optional, so the presenter sees whether one was given.
    if (*ok_label) options.ok_label = **ok_label;
    auto cancel_label = text("cancelLabel");
    if (!cancel_label) return base::fail(std::move(cancel_label.error()));
    options.cancel_label = std::move(*cancel_label);
    return options;
}

// Builds the "open" or "save" command, which differ only in `kind`. The command holds its own
// share of the presenter, so the presenter lives at least as long as the command does.
BuiltinCommand file_command(std::shared_ptr<DialogPresenter> presenter, FileDialogKind kind) {
    return [presenter, kind](CommandCall call) {
        auto options = read_options(call, kind == FileDialogKind::Open ? "open" : "save", kind);
        if (!options) {
            shell::answer(call.reply, base::Result<Json>(base::fail(std::move(options.error()))));
            return;
        }
        // The presenter gets a pointer to this local, or null when the window is not found. The
        // pointer is good only until the command returns, so a presenter must not keep it.
        const auto owner = call.app.get_window(call.window_label);
        Json chosen = presenter->choose_files(kind, *options, owner ? &*owner : nullptr);
        // Nothing picked in a multiple chooser reads the same as a cancel.
        if (chosen.is_array() && chosen.empty()) chosen = nullptr;
        // The cancel travels as a successful null, which the page receives as {"ok":null}.
        shell::answer(call.reply, base::Result<Json>(std::move(chosen)));
    };
}

BuiltinCommand message_command(std::shared_ptr<DialogPresenter> presenter) {
    return [presenter](CommandCall call) {
        auto options = message_options(call);
        if (!options) {
            shell::answer(call.reply, base::Result<Json>(base::fail(std::move(options.error()))));
            return;
        }
        const auto owner = call.app.get_window(call.window_label);
        // An empty result means no button was reported and is answered with null; otherwise the
        // page gets the button's value.
        auto button = presenter->show_message(*options, owner ? &*owner : nullptr);
        shell::answer(call.reply, base::Result<Json>(button ? Json(*button) : Json(nullptr)));
    };
}

}  // namespace

// All three commands share the one presenter, so any state it keeps is common to them.
Plugin dialog_plugin(std::shared_ptr<DialogPresenter> presenter) {
    return Plugin{"dialog",
                  {{"open", file_command(presenter, FileDialogKind::Open)},
                   {"save", file_command(presenter, FileDialogKind::Save)},
                   {"message", message_command(presenter)}}};
}

}  // namespace shell
