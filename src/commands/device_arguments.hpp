#pragma once
// Readers of the device tools' argument records. Each record is accepted as a
// JSON object of its keys (other keys ignored) or as a JSON array of its fields
// in their declared order, trailing optional fields left out; anything else,
// null included, is "invalid type: ..., expected struct <Name>".
#include "base/json.hpp"
#include "base/result.hpp"
#include "devices/device_records.hpp"

namespace commands {

// "grantedRoots": a JSON array of strings (empty allowed).
base::Result<devices::GrantedRoots> granted_roots_value(const base::Json& value);

base::Result<devices::FsListArgs> fs_list_args_value(const base::Json& value);
base::Result<devices::FsStatArgs> fs_stat_args_value(const base::Json& value);
base::Result<devices::FsFindArgs> fs_find_args_value(const base::Json& value);
base::Result<devices::FsGrepArgs> fs_grep_args_value(const base::Json& value);
base::Result<devices::FsReadArgs> fs_read_args_value(const base::Json& value);
base::Result<devices::FsWriteArgs> fs_write_args_value(const base::Json& value);
base::Result<devices::FsPatchArgs> fs_patch_args_value(const base::Json& value);
base::Result<devices::FsMkdirArgs> fs_mkdir_args_value(const base::Json& value);
base::Result<devices::FsTagsArgs> fs_tags_args_value(const base::Json& value);
base::Result<devices::FsXattrArgs> fs_xattr_args_value(const base::Json& value);
base::Result<devices::FsCopyArgs> fs_copy_args_value(const base::Json& value);
base::Result<devices::FsTrashArgs> fs_trash_args_value(const base::Json& value);
base::Result<devices::FsOcrArgs> fs_ocr_args_value(const base::Json& value);
base::Result<devices::FsUploadArgs> fs_upload_args_value(const base::Json& value);
base::Result<devices::ScriptArgs> script_args_value(const base::Json& value);
base::Result<devices::GeocodeArgs> geocode_args_value(const base::Json& value);
base::Result<devices::BrowserArgs> browser_args_value(const base::Json& value);
base::Result<devices::ClipboardReadArgs> clipboard_read_args_value(const base::Json& value);
base::Result<devices::ClipboardWriteArgs> clipboard_write_args_value(const base::Json& value);
base::Result<devices::PimArgs> pim_args_value(const base::Json& value);
base::Result<devices::SdefArgs> sdef_args_value(const base::Json& value);

}  // namespace commands
