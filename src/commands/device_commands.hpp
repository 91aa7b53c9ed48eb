/*
 * Lists the device tools as compile-time rows that join a command name, the function behind it and
 * the inputs taken from the page call. The aliases in device_in shorten the three inputs that
 * recur: the tool's own record, the granted roots and the shared tools state. A page call thus
 * becomes typed values through the readers of device_arguments before the device function sees it.
 * The kind of row, not the device function, settles how the work is scheduled.
 */
#pragma once
// The device tools' commands: the assistant's tools on the user's machine, called
// by the main page's device relay. Every body checks the calling window first. The file
// tools run on the blocking pool: a search through a large tree or a copy of a large
// file would otherwise hold the main thread, and every window with it.
#include <array>

#include "commands/command_row.hpp"
#include "commands/device_arguments.hpp"
#include "devices/device_commands.hpp"

namespace commands {

namespace device_in {
// The key "args" is fixed here, so a row only has to name the reader for its record. The granted
// roots travel beside that record under their own key and not inside it: a listing call carries
// {"args": {"path": "/tmp"}, "grantedRoots": ["/tmp"]}. The reader is a template argument, so the
// choice is bound when the program is compiled. Tools comes from the shell's managed state and
// takes nothing from the page.
template <auto Reader>
using Record = in::Record<"args", Reader>;
using Roots = in::Record<"grantedRoots", granted_roots_value>;
using Tools = in::State<devices::DeviceToolsState>;
}  // namespace device_in

// Each row lists the caller's label first, which is what lets the function check the window. Every
// device_fs row and both script rows also take the granted roots, so a new file tool should do the
// same. The move row reuses the copy reader because it needs the same src and dst. The evaluating
// browser row, the script rows and set_device_script_enabled share one DeviceToolsState, through
// which the switch can reach the others. That switch is the only synchronous row; OCR is async,
// unlike the other file tools. A row must use the reader whose record its function accepts, and
// its name must be unique across all subsystems.
inline constexpr std::array kDeviceCommandRows = {
    async_row<"device_battery_get", devices::battery_get_command, in::CallerLabel>(),
    async_row<"device_browser_close", devices::browser_close_command, in::CallerLabel,
              device_in::Record<browser_args_value>>(),
    async_row<"device_browser_eval", devices::browser_eval_command, in::CallerLabel, device_in::Tools,
              device_in::Record<browser_args_value>>(),
    async_row<"device_browser_open", devices::browser_open_command, in::CallerLabel,
              device_in::Record<browser_args_value>>(),
    async_row<"device_browser_read", devices::browser_read_command, in::CallerLabel,
              device_in::Record<browser_args_value>>(),
    async_row<"device_browser_screenshot", devices::browser_screenshot_command, in::CallerLabel,
              device_in::Record<browser_args_value>>(),
    async_row<"device_browser_tabs", devices::browser_tabs_command, in::CallerLabel,
              device_in::Record<browser_args_value>>(),
    async_row<"device_clipboard_read", devices::clipboard_read_command, in::CallerLabel,
              device_in::Record<clipboard_read_args_value>>(),
    async_row<"device_clipboard_write", devices::clipboard_write_command, in::CallerLabel,
              device_in::Record<clipboard_write_args_value>>(),
    blocking_row<"device_fs_copy", devices::fs_copy_command, in::CallerLabel, device_in::Record<fs_copy_args_value>,
                 device_in::Roots>(),
    blocking_row<"device_fs_find", devices::fs_find_command, in::CallerLabel, device_in::Record<fs_find_args_value>,
                 device_in::Roots>(),
    blocking_row<"device_fs_grep", devices::fs_grep_command, in::CallerLabel, device_in::Record<fs_grep_args_value>,
                 device_in::Roots>(),
    blocking_row<"device_fs_list", devices::fs_list_command, in::CallerLabel, device_in::Record<fs_list_args_value>,
                 device_in::Roots>(),
    blocking_row<"device_fs_mkdir", devices::fs_mkdir_command, in::CallerLabel, device_in::Record<fs_mkdir_args_value>,
                 device_in::Roots>(),
    blocking_row<"device_fs_move", devices::fs_move_command, in::CallerLabel, device_in::Record<fs_copy_args_value>,
                 device_in::Roots>(),
    async_row<"device_fs_ocr", devices::fs_ocr_command, in::CallerLabel, device_in::Record<fs_ocr_args_value>,
              device_in::Roots>(),
    blocking_row<"device_fs_patch", devices::fs_patch_command, in::CallerLabel, device_in::Record<fs_patch_args_value>,
                 device_in::Roots>(),
    blocking_row<"device_fs_read", devices::fs_read_command, in::CallerLabel, device_in::Record<fs_read_args_value>,
                 device_in::Roots>(),
    blocking_row<"device_fs_stat", devices::fs_stat_command, in::CallerLabel, device_in::Record<fs_stat_args_value>,
                 device_in::Roots>(),
    blocking_row<"device_fs_tags", devices::fs_tags_command, in::CallerLabel, device_in::Record<fs_tags_args_value>,
                 device_in::Roots>(),
    blocking_row<"device_fs_trash", devices::fs_trash_command, in::CallerLabel, device_in::Record<fs_trash_args_value>,
                 device_in::Roots>(),
    blocking_row<"device_fs_upload", devices::fs_upload_command, in::CallerLabel, in::App,
                 device_in::Record<fs_upload_args_value>, device_in::Roots, in::Text<"bucket">, in::Text<"uid">,
                 in::Text<"idToken">>(),
    blocking_row<"device_fs_write", devices::fs_write_command, in::CallerLabel, device_in::Record<fs_write_args_value>,
                 device_in::Roots>(),
    blocking_row<"device_fs_xattr", devices::fs_xattr_command, in::CallerLabel, device_in::Record<fs_xattr_args_value>,
                 device_in::Roots>(),
    blocking_row<"device_location_geocode", devices::location_geocode_command, in::CallerLabel, in::App,
                 device_in::Record<geocode_args_value>>(),
    blocking_row<"device_location_get", devices::location_get_command, in::CallerLabel, in::App>(),
    async_row<"device_pim", devices::pim_command, in::CallerLabel, device_in::Record<pim_args_value>>(),
    async_row<"device_script_jxa", devices::script_jxa_command, in::CallerLabel, device_in::Tools,
              device_in::Record<script_args_value>, device_in::Roots>(),
    blocking_row<"device_script_shell", devices::script_shell_command, in::CallerLabel, device_in::Tools,
                 device_in::Record<script_args_value>, device_in::Roots>(),
    async_row<"device_sdef_get", devices::sdef_get_command, in::CallerLabel, device_in::Record<sdef_args_value>>(),
    blocking_row<"get_assistant_location", devices::assistant_location_command, in::CallerLabel, in::App>(),
    sync_row<"set_device_script_enabled", devices::set_device_script_enabled, in::CallerLabel, device_in::Tools,
             in::Bool<"enabled">>(),
};

}  // namespace commands
