#pragma once
// Tools this system has no counterpart for (the browser, the clipboard, mail,
// calendar and reminders, scripting dictionaries, text recognition, the battery).
// Each reads its arguments like any tool and then answers "unsupported".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "devices/script_tool.hpp"
#include "devices/tool_error.hpp"

namespace devices {

struct BrowserArgs {
    std::optional<std::string> app;
    std::optional<std::string> url;
    std::optional<bool> new_tab;
    std::optional<std::string> js;
    std::optional<std::uint32_t> window;
    std::optional<std::uint32_t> tab;
    std::optional<std::uint64_t> max_chars;
    std::optional<std::uint32_t> wait_secs;
    std::optional<std::uint32_t> max_width;
};

struct ClipboardReadArgs {
    std::uint64_t max_chars = 100000;
};

struct ClipboardWriteArgs {
    std::string text;
};

struct PimArgs {
    std::string action;
    base::Json params;  // null when absent
};

struct SdefArgs {
    std::string app;
    std::uint64_t max_chars = 60000;
};

struct FsOcrArgs {
    std::string path;
    std::uint32_t max_pages = 30;
};

// "<tool word> is macOS only".
std::unexpected<DeviceToolError> platform_refusal(std::string_view tool_word);

// The refusal, after the script switch for the tools that would run scripts.
ToolResult<base::Json> gated_platform_refusal(const DeviceToolsState& state, std::string_view tool_word);

}  // namespace devices
