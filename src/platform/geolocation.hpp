#pragma once
// The device's position from GeoClue 2 on the system bus. Without GeoClue (no
// system bus, no service) the answer is "unavailable"; a refusal by GeoClue's
// access control is "denied".
#include <chrono>
#include <string>

namespace platform {

struct GeoFix {
    enum class Status { fix, denied, unavailable };
    Status status = Status::unavailable;
    double latitude = 0;
    double longitude = 0;
    double accuracy_meters = 0;
    double timestamp_seconds = 0;  // since 1970, UTC
};

// Blocks until a fix arrives, `fix_timeout` passes after the client started, or
// `deadline` passes, whichever is first. `desktop_id` names the program to
// GeoClue's access control.
GeoFix read_geoclue_location(const std::string& desktop_id, std::chrono::steady_clock::time_point deadline,
                             std::chrono::milliseconds fix_timeout);

}  // namespace platform
