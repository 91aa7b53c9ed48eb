/*
 * Turns device tool calls into JSON answers. The caller's window label is compared first, and only
 * on a match does the lambda holding the tool run; its typed result or error is then converted by
 * answer(). Endpoint lookups and the script gate sit inside those lambdas, so a refused window
 * reaches neither. File tools, upload, shell script, location and geocoding go on to the device
 * functions, while the other tools answer a platform refusal along the same path. The one piece of
 * state written here directly is the script switch in DeviceToolsState.
 */
#include "devices/device_commands.hpp"

#include <initializer_list>
#include <optional>
#include <string_view>

#include "context/endpoints.hpp"

namespace devices {

namespace {

// The label main_only compares with the caller; commands open to a second window spell out their
// own lists.
constexpr std::string_view kMainOnly = "main";

// An endpoint as a base that paths are appended to.
std::string without_trailing_slashes(std::string url) {
    while (url.ends_with('/')) url.pop_back();
    // All trailing slashes are gone by now: "a/b//" becomes "a/b", and a text of slashes alone
    // ends up empty.
    return url;
}

// An unset ca_file stays nullopt instead of becoming an empty text, so the settings can tell the
// two apart.
std::optional<std::string> ca_file_text(const context::ServiceEndpoints& endpoints) {
    if (!endpoints.ca_file) return std::nullopt;
    return endpoints.ca_file->string();
}

// Exact, case-sensitive match of the whole label: with {"main", "ask"}, "ask" passes but "Ask" and
// "main2" do not. An empty list admits no caller.
bool allowed(const std::string& caller, std::initializer_list<std::string_view> labels) {
    for (auto label : labels) {
        if (caller == label) return true;
    }
    return false;
}

template <class T>
ToolAnswer answer(const ToolResult<T>& result) {
    if (!result) return std::unexpected(to_json(result.error()));
    // Chosen at compile time for each result type: a result that is already Json passes through as
    // it is, so only record types need a to_json overload.
    if constexpr (std::is_same_v<T, base::Json>) {
        return *result;
    } else {
        return to_json(*result);
    }
}

// The tool runs only for the named windows.
template <class Tool>
ToolAnswer for_windows(const std::string& caller, std::initializer_list<std::string_view> labels, Tool&& tool) {
    // The check must precede tool(): writes, uploads and scripts take effect inside it, and a
    // later check would withhold the answer but not the deed.
    if (!allowed(caller, labels)) return std::unexpected(window_refusal());
    // The tool has finished before this returns, which is why the commands may capture their
    // arguments by reference. It must return a ToolResult, since answer() deduces T from it.
    return answer(tool());
}

template <class Tool>
ToolAnswer main_only(const std::string& caller, Tool&& tool) {
    return for_windows(caller, {kMainOnly}, std::forward<Tool>(tool));
}

}  // namespace

// Built as a DeviceToolError like the tools' own failures, so the page handles both in one shape.
base::Json window_refusal() {
    return to_json(DeviceToolError{code::permission_required, "device tools are only available to the main window"});
}

ToolAnswer fs_list_command(const std::string& caller, const FsListArgs& args, const GrantedRoots& roots) {
    return main_only(caller, [&] { return device_fs_list(args, roots); });
}

ToolAnswer fs_stat_command(const std::string& caller, const FsStatArgs& args, const GrantedRoots& roots) {
    return main_only(caller, [&] { return device_fs_stat(args, roots); });
}

ToolAnswer fs_find_command(const std::string& caller, const FsFindArgs& args, const GrantedRoots& roots) {
    return main_only(caller, [&] { return device_fs_find(args, roots); });
}

ToolAnswer fs_grep_command(const std::string& caller, const FsGrepArgs& args, const GrantedRoots& roots) {
    return main_only(caller, [&] { return device_fs_grep(args, roots); });
}

ToolAnswer fs_read_command(const std::string& caller, const FsReadArgs& args, const GrantedRoots& roots) {
    return main_only(caller, [&] { return device_fs_read(args, roots); });
}

ToolAnswer fs_write_command(const std::string& caller, const FsWriteArgs& args, const GrantedRoots& roots) {
    return main_only(caller, [&] { return device_fs_write(args, roots); });
}

ToolAnswer fs_patch_command(const std::string& caller, const FsPatchArgs& args, const GrantedRoots& roots) {
    return main_only(caller, [&] { return device_fs_patch(args, roots); });
}

ToolAnswer fs_mkdir_command(const std::string& caller, const FsMkdirArgs& args, const GrantedRoots& roots) {
    return main_only(caller, [&] { return device_fs_mkdir(args, roots); });
}

ToolAnswer fs_tags_command(const std::string& caller, const FsTagsArgs& args, const GrantedRoots& roots) {
    return main_only(caller, [&] { return device_fs_tags(args, roots); });
}

ToolAnswer fs_xattr_command(const std::string& caller, const FsXattrArgs& args, const GrantedRoots& roots) {
    return main_only(caller, [&] { return device_fs_xattr(args, roots); });
}

ToolAnswer fs_copy_command(const std::string& caller, const FsCopyArgs& args, const GrantedRoots& roots) {
    return main_only(caller, [&] { return device_fs_copy(args, roots); });
}

// Shares FsCopyArgs with the copy; only the device function called differs.
ToolAnswer fs_move_command(const std::string& caller, const FsCopyArgs& args, const GrantedRoots& roots) {
    return main_only(caller, [&] { return device_fs_move(args, roots); });
}

ToolAnswer fs_trash_command(const std::string& caller, const FsTrashArgs& args, const GrantedRoots& roots) {
    return main_only(caller, [&] { return device_fs_trash(args, roots); });
}

// Arguments and roots are unnamed because nothing reads them. The window check still comes first,
// so another window gets permission_required rather than the platform refusal.
ToolAnswer fs_ocr_command(const std::string& caller, const FsOcrArgs&, const GrantedRoots&) {
    return main_only(caller, [] { return ToolResult<base::Json>(platform_refusal("fs.ocr")); });
}

ToolAnswer fs_upload_command(const std::string& caller, const shell::App& app, const FsUploadArgs& args,
                             const GrantedRoots& roots, const std::string& bucket, const std::string& uid,
                             const std::string& id_token) {
    return main_only(caller, [&] {
        const auto endpoints = context::service_endpoints(app);
        // The endpoints are reduced to plain settings here, so the upload code does not need the
        // app.
        const UploadSettings settings{without_trailing_slashes(endpoints.storage), ca_file_text(endpoints)};
        return upload_file_blocking(args, roots, UploadCredentials{bucket, uid, id_token}, settings);
    });
}

ToolAnswer script_shell_command(const std::string& caller, const DeviceToolsState& state, const ScriptArgs& args,
                                const GrantedRoots& roots) {
    // The return type is spelled out because the two returns differ in type, std::unexpected and
    // ToolResult, and deduction would fail.
    return main_only(caller, [&]() -> ToolResult<ScriptRunResult> {
        // A missing capability ends the call before any script starts. The runner is not given the
        // state, so a capability withdrawn later does not reach a script already running.
        if (auto allowed_now = require_script_capability(state); !allowed_now) {
            return std::unexpected(allowed_now.error());
        }
        return run_shell_script_blocking(args, roots);
    });
}

ToolAnswer script_jxa_command(const std::string& caller, const DeviceToolsState& state, const ScriptArgs&,
                              const GrantedRoots&) {
    return main_only(caller, [&] { return gated_platform_refusal(state, "script.jxa"); });
}

// The only command here that takes the state non-const; the script and browser.eval commands just
// read it.
ToolAnswer set_device_script_enabled(const std::string& caller, DeviceToolsState& state, bool enabled) {
    return main_only(caller, [&]() -> ToolResult<base::Json> {
        state.script_enabled.store(enabled);
        return base::Json(enabled);
    });
}

ToolAnswer location_get_command(const std::string& caller, const shell::App& app) {
    return main_only(caller, [&app] { return location_tool_answer(locate_device(app)); });
}

ToolAnswer assistant_location_command(const std::string& caller, const shell::App& app) {
    // Wrapping the JSON as a ToolResult value puts every lookup outcome on the success side, which
    // leaves the window refusal as the only error.
    return for_windows(caller, {"main", "ask"},
                       [&app] { return ToolResult<base::Json>(to_json(locate_device(app))); });
}

ToolAnswer location_geocode_command(const std::string& caller, const shell::App& app, const GeocodeArgs& args) {
    return main_only(caller, [&]() -> ToolResult<base::Json> {
        const auto endpoints = context::service_endpoints(app);
        auto places = geocode_blocking(args, GeocodeSettings{without_trailing_slashes(endpoints.geocoder),
                                                             ca_file_text(endpoints)});
        // The geocoder's error is passed on unchanged; places may be dereferenced only after this
        // check.
        if (!places) return std::unexpected(places.error());
        return geocode_result_json(*places);
    });
}

// Like most commands below, this does no device work: an admitted window gets the platform refusal
// under the tool's name.
ToolAnswer battery_get_command(const std::string& caller) {
    return main_only(caller, [] { return ToolResult<base::Json>(platform_refusal("battery.get")); });
}

ToolAnswer browser_close_command(const std::string& caller, const BrowserArgs&) {
    return main_only(caller, [] { return ToolResult<base::Json>(platform_refusal("browser.close")); });
}

// Unlike the other browser tools, this one hands the state to gated_platform_refusal, as
// script.jxa does.
ToolAnswer browser_eval_command(const std::string& caller, const DeviceToolsState& state, const BrowserArgs&) {
    return main_only(caller, [&] { return gated_platform_refusal(state, "browser.eval"); });
}

ToolAnswer browser_open_command(const std::string& caller, const BrowserArgs&) {
    return main_only(caller, [] { return ToolResult<base::Json>(platform_refusal("browser.open")); });
}

ToolAnswer browser_read_command(const std::string& caller, const BrowserArgs&) {
    return main_only(caller, [] { return ToolResult<base::Json>(platform_refusal("browser.read")); });
}

ToolAnswer browser_screenshot_command(const std::string& caller, const BrowserArgs&) {
    return main_only(caller, [] { return ToolResult<base::Json>(platform_refusal("browser.screenshot")); });
}

ToolAnswer browser_tabs_command(const std::string& caller, const BrowserArgs&) {
    return main_only(caller, [] { return ToolResult<base::Json>(platform_refusal("browser.tabs")); });
}

ToolAnswer clipboard_read_command(const std::string& caller, const ClipboardReadArgs&) {
    return main_only(caller, [] { return ToolResult<base::Json>(platform_refusal("clipboard.read")); });
}

ToolAnswer clipboard_write_command(const std::string& caller, const ClipboardWriteArgs&) {
    // The report window may offer to copy what the assistant wrote.
    return for_windows(caller, {"main", "report"},
                       [] { return ToolResult<base::Json>(platform_refusal("clipboard.write")); });
}

// One refusal covers mail, calendar and reminders, so its text names all three.
ToolAnswer pim_command(const std::string& caller, const PimArgs&) {
    return main_only(caller, [] { return ToolResult<base::Json>(platform_refusal("mail/calendar/reminders")); });
}

ToolAnswer sdef_get_command(const std::string& caller, const SdefArgs&) {
    return main_only(caller, [] { return ToolResult<base::Json>(platform_refusal("sdef.get")); });
}

}  // namespace devices
