/*
 * Answers location queries from an access level and a position that are set together under one
 * mutex, so no query sees half an update.
 */
#include "platform/location.hpp"

namespace platform {

void ScriptedLocation::set(LocationAccess access, std::optional<GeoPosition> position) {
    std::lock_guard guard(mutex_);
    access_ = access;
    position_ = position;
}

LocationAccess ScriptedLocation::request_access() {
    std::lock_guard guard(mutex_);
    return access_;
}

base::Result<GeoPosition> ScriptedLocation::current_position(std::chrono::milliseconds, std::chrono::milliseconds) {
    std::lock_guard guard(mutex_);
    // Access is checked first, so a stored position stays hidden unless access is allowed.
    if (access_ != LocationAccess::allowed) return base::fail("location access is not allowed");
    if (!position_) return base::fail("the location service has no position");
    return *position_;
}

}  // namespace platform
