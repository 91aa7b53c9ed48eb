#include "commands/device_arguments.hpp"

#include <array>
#include <functional>
#include <span>

#include "shell/arguments.hpp"

namespace commands {

namespace {

using Json = base::Json;
using shell::bool_value;
using shell::invalid_type;
using shell::number_value;
using shell::text_value;
using shell::u32_value;
using shell::u64_value;

// One field of a record: its key, whether it must be given, and how its value is
// stored. `read` gets the value when the field is present (null included).
template <class Record>
struct Field {
    std::string_view key;
    bool required;
    std::function<base::Status(const Json&, Record&)> read;
};

template <class Record>
base::Result<Record> read_record_value(const Json& value, std::string_view name, std::span<const Field<Record>> fields,
                                       Record record = {}) {
    const std::string wanted = "struct " + std::string(name);
    auto apply = [&](const Field<Record>& field, const Json* item) -> base::Status {
        if (item == nullptr) {
            if (field.required) return base::fail("missing field `" + std::string(field.key) + "`");
            return base::ok();
        }
        return field.read(*item, record);
    };
    if (value.is_object()) {
        for (const auto& field : fields) {
            auto found = value.find(std::string(field.key));
            if (auto read = apply(field, found == value.end() ? nullptr : &*found); !read) return base::fail(read.error());
        }
        return record;
    }
    if (value.is_array()) {
        const auto size = value.size();
        const std::string expected = wanted + " with " + std::to_string(fields.size()) +
                                     (fields.size() == 1 ? " element" : " elements");
        if (size > fields.size()) {
            return base::fail("invalid length " + std::to_string(size) + ", expected " + expected);
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= size && fields[i].required) {
                return base::fail("invalid length " + std::to_string(size) + ", expected " + expected);
            }
            if (auto read = apply(fields[i], i < size ? &value[i] : nullptr); !read) return base::fail(read.error());
        }
        return record;
    }
    return base::fail(invalid_type(value, wanted));
}

// Field readers: required or defaulted values refuse null; "or null" values take
// null as not given.
template <class Record, class T>
std::function<base::Status(const Json&, Record&)> into(T Record::*member, base::Result<T> (*reader)(const Json&)) {
    return [member, reader](const Json& value, Record& record) -> base::Status {
        auto read = reader(value);
        if (!read) return base::fail(read.error());
        record.*member = std::move(*read);
        return base::ok();
    };
}

template <class Record, class T>
std::function<base::Status(const Json&, Record&)> into_optional(std::optional<T> Record::*member,
                                                                base::Result<T> (*reader)(const Json&)) {
    return [member, reader](const Json& value, Record& record) -> base::Status {
        if (value.is_null()) {
            record.*member = std::nullopt;
            return base::ok();
        }
        auto read = reader(value);
        if (!read) return base::fail(read.error());
        record.*member = std::move(*read);
        return base::ok();
    };
}

base::Result<std::vector<std::string>> text_list_value(const Json& value) {
    if (!value.is_array()) return base::fail(invalid_type(value, "a sequence"));
    std::vector<std::string> items;
    for (const auto& item : value) {
        auto text = text_value(item);
        if (!text) return base::fail(text.error());
        items.push_back(std::move(*text));
    }
    return items;
}

base::Result<Json> any_value(const Json& value) { return value; }

}  // namespace

base::Result<devices::GrantedRoots> granted_roots_value(const Json& value) { return text_list_value(value); }

#define DEVICE_RECORD(Record, reader_name, ...)                                                          \
    base::Result<devices::Record> reader_name(const Json& value) {                                      \
        using R = devices::Record;                                                                       \
        static const std::array fields = {__VA_ARGS__};                                                  \
        return read_record_value<R>(value, #Record, std::span<const Field<R>>(fields.data(), fields.size())); \
    }

DEVICE_RECORD(FsListArgs, fs_list_args_value,                                  //
              Field<R>{"path", true, into(&R::path, text_value)},               //
              Field<R>{"recursive", false, into(&R::recursive, bool_value)},    //
              Field<R>{"showHidden", false, into(&R::show_hidden, bool_value)}, //
              Field<R>{"maxEntries", false, into(&R::max_entries, u64_value)})

DEVICE_RECORD(FsStatArgs, fs_stat_args_value, Field<R>{"path", true, into(&R::path, text_value)})
DEVICE_RECORD(FsMkdirArgs, fs_mkdir_args_value, Field<R>{"path", true, into(&R::path, text_value)})
DEVICE_RECORD(FsTrashArgs, fs_trash_args_value, Field<R>{"path", true, into(&R::path, text_value)})

DEVICE_RECORD(FsFindArgs, fs_find_args_value,                                    //
              Field<R>{"path", true, into(&R::path, text_value)},                 //
              Field<R>{"pattern", true, into(&R::pattern, text_value)},           //
              Field<R>{"maxResults", false, into(&R::max_results, u64_value)},    //
              Field<R>{"includeDirs", false, into(&R::include_dirs, bool_value)})

DEVICE_RECORD(FsGrepArgs, fs_grep_args_value,                                    //
              Field<R>{"path", true, into(&R::path, text_value)},                 //
              Field<R>{"pattern", true, into(&R::pattern, text_value)},           //
              Field<R>{"glob", false, into_optional(&R::glob, text_value)},       //
              Field<R>{"ignoreCase", false, into(&R::ignore_case, bool_value)},   //
              Field<R>{"maxMatches", false, into(&R::max_matches, u64_value)})

DEVICE_RECORD(FsReadArgs, fs_read_args_value,                          //
              Field<R>{"path", true, into(&R::path, text_value)},       //
              Field<R>{"maxBytes", false, into(&R::max_bytes, u64_value)})

DEVICE_RECORD(FsWriteArgs, fs_write_args_value,                                    //
              Field<R>{"path", true, into(&R::path, text_value)},                   //
              Field<R>{"content", false, into_optional(&R::content, text_value)},   //
              Field<R>{"base64", false, into_optional(&R::base64, text_value)},     //
              Field<R>{"overwrite", false, into(&R::overwrite, bool_value)},        //
              Field<R>{"createParents", false, into(&R::create_parents, bool_value)})

DEVICE_RECORD(FsPatchArgs, fs_patch_args_value,                                 //
              Field<R>{"path", true, into(&R::path, text_value)},                //
              Field<R>{"oldString", true, into(&R::old_string, text_value)},     //
              Field<R>{"newString", true, into(&R::new_string, text_value)},     //
              Field<R>{"replaceAll", false, into(&R::replace_all, bool_value)})

DEVICE_RECORD(FsTagsArgs, fs_tags_args_value,                             //
              Field<R>{"path", true, into(&R::path, text_value)},          //
              Field<R>{"set", false, into_optional(&R::set, text_list_value)})

DEVICE_RECORD(FsXattrArgs, fs_xattr_args_value,                                //
              Field<R>{"path", true, into(&R::path, text_value)},               //
              Field<R>{"name", false, into_optional(&R::name, text_value)},     //
              Field<R>{"value", false, into_optional(&R::value, text_value)},   //
              Field<R>{"remove", false, into(&R::remove, bool_value)})

DEVICE_RECORD(FsCopyArgs, fs_copy_args_value,                          //
              Field<R>{"src", true, into(&R::src, text_value)},         //
              Field<R>{"dst", true, into(&R::dst, text_value)},         //
              Field<R>{"overwrite", false, into(&R::overwrite, bool_value)})

DEVICE_RECORD(FsOcrArgs, fs_ocr_args_value,                            //
              Field<R>{"path", true, into(&R::path, text_value)},       //
              Field<R>{"maxPages", false, into(&R::max_pages, u32_value)})

DEVICE_RECORD(FsUploadArgs, fs_upload_args_value,                      //
              Field<R>{"path", true, into(&R::path, text_value)},       //
              Field<R>{"folder", false, into(&R::folder, text_value)},  //
              Field<R>{"maxBytes", false, into(&R::max_bytes, u64_value)})

DEVICE_RECORD(ScriptArgs, script_args_value,                                      //
              Field<R>{"script", true, into(&R::script, text_value)},              //
              Field<R>{"cwd", false, into_optional(&R::cwd, text_value)},          //
              Field<R>{"timeoutSecs", false, into(&R::timeout_secs, u64_value)},   //
              Field<R>{"stdin", false, into_optional(&R::stdin_text, text_value)})

DEVICE_RECORD(GeocodeArgs, geocode_args_value,                                       //
              Field<R>{"query", false, into_optional(&R::query, text_value)},         //
              Field<R>{"latitude", false, into_optional(&R::latitude, number_value)}, //
              Field<R>{"longitude", false, into_optional(&R::longitude, number_value)},
              Field<R>{"limit", false, into(&R::limit, u64_value)})

DEVICE_RECORD(BrowserArgs, browser_args_value,                                        //
              Field<R>{"app", false, into_optional(&R::app, text_value)},              //
              Field<R>{"url", false, into_optional(&R::url, text_value)},              //
              Field<R>{"newTab", false, into_optional(&R::new_tab, bool_value)},       //
              Field<R>{"js", false, into_optional(&R::js, text_value)},                //
              Field<R>{"window", false, into_optional(&R::window, u32_value)},         //
              Field<R>{"tab", false, into_optional(&R::tab, u32_value)},               //
              Field<R>{"maxChars", false, into_optional(&R::max_chars, u64_value)},    //
              Field<R>{"waitSecs", false, into_optional(&R::wait_secs, u32_value)},    //
              Field<R>{"maxWidth", false, into_optional(&R::max_width, u32_value)})

DEVICE_RECORD(ClipboardReadArgs, clipboard_read_args_value,
              Field<R>{"maxChars", false, into(&R::max_chars, u64_value)})

DEVICE_RECORD(ClipboardWriteArgs, clipboard_write_args_value, Field<R>{"text", true, into(&R::text, text_value)})

DEVICE_RECORD(PimArgs, pim_args_value,                                 //
              Field<R>{"action", true, into(&R::action, text_value)},   //
              Field<R>{"params", false, into(&R::params, any_value)})

DEVICE_RECORD(SdefArgs, sdef_args_value,                               //
              Field<R>{"app", true, into(&R::app, text_value)},         //
              Field<R>{"maxChars", false, into(&R::max_chars, u64_value)})

#undef DEVICE_RECORD

}  // namespace commands
