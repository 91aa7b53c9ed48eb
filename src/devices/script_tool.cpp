/*
 * Runs a PowerShell script as a child process and shapes the outcome into a result or a tool
 * error. A run settles the working folder first, then the program, then starts the process, so a
 * bad folder or a missing program is reported before anything runs. The run does not look at the
 * script switch itself: callers have to ask require_script_capability beforehand.
 */
#include "devices/script_tool.hpp"

#include <algorithm>

#include "platform/tool_process.hpp"

namespace devices {

namespace {

// The name the texts use, whichever of the two programs runs.
constexpr std::string_view kProgram = "powershell";

}  // namespace

base::Json to_json(const ScriptRunResult& result) {
    base::Json json = base::Json::object();
    json["stdout"] = result.stdout_text;
    json["stderr"] = result.stderr_text;
    json["exitCode"] = result.exit_code;
    json["success"] = result.success;
    json["durationMs"] = result.duration_ms;
    json["truncated"] = result.truncated;
    return json;
}

ToolResult<void> require_script_capability(const DeviceToolsState& state) {
    // Read afresh on each call, so a changed switch counts from the next check on; a script
    // already running is not affected.
    if (!state.script_enabled.load()) {
        return tool_fail(code::capability_not_allowed, "script execution is disabled in settings");
    }
    return {};
}

ToolResult<ScriptRunResult> run_shell_script_blocking(const ScriptArgs& args, const GrantedRoots& roots) {
    platform::ToolProcessRequest request;
    if (!args.cwd || args.cwd->empty() || *args.cwd == "~") {
        // The home folder as it is: the script may go anywhere from there itself.
        auto home = require_home_directory();
        if (!home) return std::unexpected(home.error());
        request.working_folder = std::filesystem::path(*home);
    } else {
        // Any other folder has to exist inside a granted root; the script then starts in its
        // canonical path.
        auto folder = resolve_granted_path(*args.cwd, roots);
        if (!folder) return std::unexpected(folder.error());
        request.working_folder = *folder;
    }
    // 0 becomes 1 second and 3600 becomes 600. The timeout message names this clamped value, not
    // the one asked for.
    const std::uint64_t limit = std::clamp<std::uint64_t>(args.timeout_secs, 1, 600);
    auto program = platform::find_program_on_path("pwsh");
    if (!program) program = platform::find_program_on_path(std::string(kProgram));
    // Shared by two cases: no program found on PATH here, and a program that the start below
    // reports as not found.
    const std::string not_available = std::string(kProgram) + " not available on this device";
    if (!program) return tool_fail(code::unsupported, not_available);
    request.program = *program;
    request.arguments = {"-Command", args.script};
    request.input = args.stdin_text;
    request.time_limit = std::chrono::seconds(limit);

    auto run = platform::run_tool_process(request);
    if (!run) {
        switch (run.error().kind) {
            case platform::ToolProcessError::Kind::program_not_found:
                return tool_fail(code::unsupported, not_available);
            case platform::ToolProcessError::Kind::timed_out:
                return tool_fail(code::timeout, std::string(kProgram) + " exceeded " + std::to_string(limit) + "s");
            case platform::ToolProcessError::Kind::failed:
                break;
        }
        // Reached for the `failed` kind, the one case that leaves the switch without returning.
        return tool_fail(code::internal, run.error().message);
    }
    ScriptRunResult result;
    result.stdout_text = std::move(run->stdout_text);
    result.stderr_text = std::move(run->stderr_text);
    abbreviate_home_in_text(result.stdout_text);
    abbreviate_home_in_text(result.stderr_text);
    result.exit_code = run->exit_code;
    // A script that ends with a non-zero code is still a result, not a tool error: code 1 gives
    // success = false with both outputs kept.
    result.success = run->exit_code == 0;
    result.duration_ms = run->duration_ms;
    result.truncated = run->truncated;
    return result;
}

}  // namespace devices
