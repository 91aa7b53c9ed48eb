#pragma once
// The assistant's script tool: runs a PowerShell script (pwsh, else powershell,
// from PATH) with the script as one argument, never through a shell.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "devices/path_policy.hpp"
#include "devices/tool_error.hpp"

namespace devices {

// What the device tools keep on the App. The script switch is held in memory
// only: every start of the program begins with scripts allowed.
struct DeviceToolsState {
    std::atomic<bool> script_enabled{true};
};

struct ScriptArgs {
    std::string script;
    std::optional<std::string> cwd;
    std::uint64_t timeout_secs = 60;
    std::optional<std::string> stdin_text;
};

struct ScriptRunResult {
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t exit_code = 0;
    bool success = false;
    std::uint64_t duration_ms = 0;
    bool truncated = false;
};

base::Json to_json(const ScriptRunResult& result);

// "capability_not_allowed" while the switch is off.
ToolResult<void> require_script_capability(const DeviceToolsState& state);

// Blocks for the whole run; callers put it on the blocking pool.
ToolResult<ScriptRunResult> run_shell_script_blocking(const ScriptArgs& args, const GrantedRoots& roots);

}  // namespace devices
