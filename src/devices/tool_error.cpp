#include "devices/tool_error.hpp"

#include <cerrno>

#include "platform/device_files.hpp"

namespace devices {

DeviceToolError tool_error_from_io(const std::error_code& error) {
    std::string_view kind = code::internal;
    switch (error.value()) {
        case ENOENT:
        case ENOTDIR:
            kind = code::not_found;
            break;
        case EACCES:
        case EPERM:
            kind = code::permission_required;
            break;
        default:
            break;
    }
    return DeviceToolError{kind, platform::os_error_text(error)};
}

std::unexpected<DeviceToolError> io_fail(const std::error_code& error) {
    return std::unexpected(tool_error_from_io(error));
}

DeviceToolError internal_tool_error(std::string message) { return DeviceToolError{code::internal, std::move(message)}; }

base::Json to_json(const DeviceToolError& error) {
    base::Json object = base::Json::object();
    object["code"] = std::string(error.code);
    object["message"] = error.message;
    return object;
}

}  // namespace devices
