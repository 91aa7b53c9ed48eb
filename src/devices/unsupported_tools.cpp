#include "devices/unsupported_tools.hpp"

namespace devices {

std::unexpected<DeviceToolError> platform_refusal(std::string_view tool_word) {
    return tool_fail(code::unsupported, std::string(tool_word) + " is macOS only");
}

ToolResult<base::Json> gated_platform_refusal(const DeviceToolsState& state, std::string_view tool_word) {
    if (auto allowed = require_script_capability(state); !allowed) return std::unexpected(allowed.error());
    return platform_refusal(tool_word);
}

}  // namespace devices
