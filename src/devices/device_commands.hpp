#pragma once
// The bodies of the device tool commands. Each answers the tool's result as JSON
// or its DeviceToolError as a JSON object (the page's call is rejected with that
// object). Only the main page's device relay may use the tools: every body first
// checks the calling window and refuses any other with "permission_required".
#include <expected>
#include <string>

#include "base/json.hpp"
#include "devices/device_records.hpp"

namespace shell {
class App;
}

namespace devices {

using ToolAnswer = std::expected<base::Json, base::Json>;

// The refusal for a window that may not use the device tools.
base::Json window_refusal();

ToolAnswer fs_list_command(const std::string& caller, const FsListArgs& args, const GrantedRoots& roots);
ToolAnswer fs_stat_command(const std::string& caller, const FsStatArgs& args, const GrantedRoots& roots);
ToolAnswer fs_find_command(const std::string& caller, const FsFindArgs& args, const GrantedRoots& roots);
ToolAnswer fs_grep_command(const std::string& caller, const FsGrepArgs& args, const GrantedRoots& roots);
ToolAnswer fs_read_command(const std::string& caller, const FsReadArgs& args, const GrantedRoots& roots);
ToolAnswer fs_write_command(const std::string& caller, const FsWriteArgs& args, const GrantedRoots& roots);
ToolAnswer fs_patch_command(const std::string& caller, const FsPatchArgs& args, const GrantedRoots& roots);
ToolAnswer fs_mkdir_command(const std::string& caller, const FsMkdirArgs& args, const GrantedRoots& roots);
ToolAnswer fs_tags_command(const std::string& caller, const FsTagsArgs& args, const GrantedRoots& roots);
ToolAnswer fs_xattr_command(const std::string& caller, const FsXattrArgs& args, const GrantedRoots& roots);
ToolAnswer fs_copy_command(const std::string& caller, const FsCopyArgs& args, const GrantedRoots& roots);
ToolAnswer fs_move_command(const std::string& caller, const FsCopyArgs& args, const GrantedRoots& roots);
ToolAnswer fs_trash_command(const std::string& caller, const FsTrashArgs& args, const GrantedRoots& roots);
ToolAnswer fs_ocr_command(const std::string& caller, const FsOcrArgs& args, const GrantedRoots& roots);
// The upload and geocoding services are the program's storage and geocoder endpoints,
// read for each call (the headless driver's set_endpoints replaces them).
ToolAnswer fs_upload_command(const std::string& caller, const shell::App& app, const FsUploadArgs& args,
                             const GrantedRoots& roots, const std::string& bucket, const std::string& uid,
                             const std::string& id_token);

ToolAnswer script_shell_command(const std::string& caller, const DeviceToolsState& state, const ScriptArgs& args,
                                const GrantedRoots& roots);
ToolAnswer script_jxa_command(const std::string& caller, const DeviceToolsState& state, const ScriptArgs& args,
                              const GrantedRoots& roots);
// Answers the value it stored; the switch lives in memory only.
ToolAnswer set_device_script_enabled(const std::string& caller, DeviceToolsState& state, bool enabled);

ToolAnswer location_get_command(const std::string& caller, const shell::App& app);
// The Ask page's own query: any status is an answer, never an error.
ToolAnswer assistant_location_command(const std::string& caller, const shell::App& app);
ToolAnswer location_geocode_command(const std::string& caller, const shell::App& app, const GeocodeArgs& args);

ToolAnswer battery_get_command(const std::string& caller);
ToolAnswer browser_close_command(const std::string& caller, const BrowserArgs& args);
ToolAnswer browser_eval_command(const std::string& caller, const DeviceToolsState& state, const BrowserArgs& args);
ToolAnswer browser_open_command(const std::string& caller, const BrowserArgs& args);
ToolAnswer browser_read_command(const std::string& caller, const BrowserArgs& args);
ToolAnswer browser_screenshot_command(const std::string& caller, const BrowserArgs& args);
ToolAnswer browser_tabs_command(const std::string& caller, const BrowserArgs& args);
ToolAnswer clipboard_read_command(const std::string& caller, const ClipboardReadArgs& args);
ToolAnswer clipboard_write_command(const std::string& caller, const ClipboardWriteArgs& args);
ToolAnswer pim_command(const std::string& caller, const PimArgs& args);
ToolAnswer sdef_get_command(const std::string& caller, const SdefArgs& args);

}  // namespace devices
