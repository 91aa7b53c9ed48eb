#pragma once
// The one error object of the assistant's device tools: a fixed code word and an
// English sentence or the system's own text. Pages receive it as the command's
// rejection value, an object with "code" then "message".
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "base/json.hpp"

namespace devices {

struct DeviceToolError {
    std::string_view code;  // one of the code words below
    std::string message;

    bool operator==(const DeviceToolError&) const = default;
};

namespace code {
inline constexpr std::string_view invalid_args = "invalid_args";
inline constexpr std::string_view permission_required = "permission_required";
inline constexpr std::string_view not_found = "not_found";
inline constexpr std::string_view not_a_file = "not_a_file";
inline constexpr std::string_view not_a_dir = "not_a_dir";
inline constexpr std::string_view already_exists = "already_exists";
inline constexpr std::string_view too_large = "too_large";
inline constexpr std::string_view unsupported = "unsupported";
inline constexpr std::string_view capability_not_allowed = "capability_not_allowed";
inline constexpr std::string_view timeout = "timeout";
inline constexpr std::string_view internal = "internal";
}  // namespace code

template <class T>
using ToolResult = std::expected<T, DeviceToolError>;

inline std::unexpected<DeviceToolError> tool_fail(std::string_view code, std::string message) {
    return std::unexpected(DeviceToolError{code, std::move(message)});
}

// A failed system call: missing things (ENOENT, and ENOTDIR where a path runs
// through a file) are "not_found", refusals (EACCES, EPERM) "permission_required",
// the rest "internal"; the message is the system's text with its number.
DeviceToolError tool_error_from_io(const std::error_code& error);
std::unexpected<DeviceToolError> io_fail(const std::error_code& error);

// Any other failure that has a text: code "internal" with that text.
DeviceToolError internal_tool_error(std::string message);

base::Json to_json(const DeviceToolError& error);

}  // namespace devices
