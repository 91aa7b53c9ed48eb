/*
 * Builds one reader per device tool record out of small field codecs. A macro turns a record name
 * and a field list into a function that reads a JSON value into that record or returns an error.
 * The readers share one set of rules for walking the fields, so objects, arrays and missing values
 * are treated alike in each of them. The list of granted roots is read apart, as a plain list of
 * texts.
 */
#include "commands/device_arguments.hpp"

#include "base/record_codec.hpp"

namespace commands {

namespace {

using Json = base::Json;
namespace codec = base::codec;
using codec::boolean;
using codec::f64;
using codec::field;
using codec::or_null;
using codec::required;
using codec::text;
using codec::u32;
using codec::u64;

// Keys are looked for in the record's order; in the array form the values given
// are read before a required one left out refuses it. Null is a value like any
// other, so only "or null" fields take it as not given.
codec::RecordRules rules(std::string_view name) {
    // The name passed in is a string literal from the macro, so it outlives the static records
    // built with these rules.
    codec::RecordRules out;
    out.name = name;
    out.walk = codec::RecordRules::Walk::field_order;
    // For FsPatchArgs, whose required fields are path, oldString and newString, the array ["/a",
    // 5] is refused because 5 is not text, not because newString is missing.
    out.required_checked_after_values = true;
    return out;
}

}  // namespace

// This is a list and not a record, so the record rules play no part and the codec is built anew on
// each call.
base::Result<devices::GrantedRoots> granted_roots_value(const Json& value) { return codec::list(text()).read(value); }

// The field list fixes both the object keys and the array positions, so inserting or reordering a
// field changes what an array argument means. For FsListArgs, ["/tmp", true] sets path and
// recursive, while a third element would be showHidden. The alias R lets the lists name members
// without repeating the type. The record is a function-local static: it is built once on first
// use, with initialisation guarded against concurrent callers, and only read afterwards.
#define DEVICE_RECORD(Name, reader_name, ...)                                        \
    base::Result<devices::Name> reader_name(const Json& value) {                     \
        using R = devices::Name;                                                     \
        static const codec::Record<R> record(rules("struct " #Name), {__VA_ARGS__}); \
        return record.read(value);                                                   \
    }

// A required field must be present, a plain field may be left out, but a plain field that is
// present must have its type. So {"path": "/tmp", "maxEntries": null} is refused here, whereas a
// null glob in FsGrepArgs counts as not given. Records without required fields, such as
// BrowserArgs, accept an empty object. Keys are the page's spelling and may differ from the
// member, as "stdin" does from stdin_text, a name that avoids the standard library macro.
DEVICE_RECORD(FsListArgs, fs_list_args_value, required("path", &R::path, text()),
              field("recursive", &R::recursive, boolean()), field("showHidden", &R::show_hidden, boolean()),
              field("maxEntries", &R::max_entries, u64()))

DEVICE_RECORD(FsStatArgs, fs_stat_args_value, required("path", &R::path, text()))
DEVICE_RECORD(FsMkdirArgs, fs_mkdir_args_value, required("path", &R::path, text()))
DEVICE_RECORD(FsTrashArgs, fs_trash_args_value, required("path", &R::path, text()))

DEVICE_RECORD(FsFindArgs, fs_find_args_value, required("path", &R::path, text()),
              required("pattern", &R::pattern, text()), field("maxResults", &R::max_results, u64()),
              field("includeDirs", &R::include_dirs, boolean()))

DEVICE_RECORD(FsGrepArgs, fs_grep_args_value, required("path", &R::path, text()),
              required("pattern", &R::pattern, text()), field("glob", &R::glob, or_null(text())),
              field("ignoreCase", &R::ignore_case, boolean()), field("maxMatches", &R::max_matches, u64()))

DEVICE_RECORD(FsReadArgs, fs_read_args_value, required("path", &R::path, text()),
              field("maxBytes", &R::max_bytes, u64()))

DEVICE_RECORD(FsWriteArgs, fs_write_args_value, required("path", &R::path, text()),
              field("content", &R::content, or_null(text())), field("base64", &R::base64, or_null(text())),
              field("overwrite", &R::overwrite, boolean()), field("createParents", &R::create_parents, boolean()))

DEVICE_RECORD(FsPatchArgs, fs_patch_args_value, required("path", &R::path, text()),
              required("oldString", &R::old_string, text()), required("newString", &R::new_string, text()),
              field("replaceAll", &R::replace_all, boolean()))

DEVICE_RECORD(FsTagsArgs, fs_tags_args_value, required("path", &R::path, text()),
              field("set", &R::set, or_null(codec::list(text()))))

DEVICE_RECORD(FsXattrArgs, fs_xattr_args_value, required("path", &R::path, text()),
              field("name", &R::name, or_null(text())), field("value", &R::value, or_null(text())),
              field("remove", &R::remove, boolean()))

DEVICE_RECORD(FsCopyArgs, fs_copy_args_value, required("src", &R::src, text()), required("dst", &R::dst, text()),
              field("overwrite", &R::overwrite, boolean()))

DEVICE_RECORD(FsOcrArgs, fs_ocr_args_value, required("path", &R::path, text()), field("maxPages", &R::max_pages, u32()))

DEVICE_RECORD(FsUploadArgs, fs_upload_args_value, required("path", &R::path, text()),
              field("folder", &R::folder, text()), field("maxBytes", &R::max_bytes, u64()))

DEVICE_RECORD(ScriptArgs, script_args_value, required("script", &R::script, text()),
              field("cwd", &R::cwd, or_null(text())), field("timeoutSecs", &R::timeout_secs, u64()),
              field("stdin", &R::stdin_text, or_null(text())))

DEVICE_RECORD(GeocodeArgs, geocode_args_value, field("query", &R::query, or_null(text())),
              field("latitude", &R::latitude, or_null(f64())), field("longitude", &R::longitude, or_null(f64())),
              field("limit", &R::limit, u64()))

DEVICE_RECORD(BrowserArgs, browser_args_value, field("app", &R::app, or_null(text())),
              field("url", &R::url, or_null(text())), field("newTab", &R::new_tab, or_null(boolean())),
              field("js", &R::js, or_null(text())), field("window", &R::window, or_null(u32())),
              field("tab", &R::tab, or_null(u32())), field("maxChars", &R::max_chars, or_null(u64())),
              field("waitSecs", &R::wait_secs, or_null(u32())), field("maxWidth", &R::max_width, or_null(u32())))

DEVICE_RECORD(ClipboardReadArgs, clipboard_read_args_value, field("maxChars", &R::max_chars, u64()))

DEVICE_RECORD(ClipboardWriteArgs, clipboard_write_args_value, required("text", &R::text, text()))

DEVICE_RECORD(PimArgs, pim_args_value, required("action", &R::action, text()),
              field("params", &R::params, codec::any()))

DEVICE_RECORD(SdefArgs, sdef_args_value, required("app", &R::app, text()), field("maxChars", &R::max_chars, u64()))

#undef DEVICE_RECORD

}  // namespace commands
