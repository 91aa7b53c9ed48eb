#pragma once
// The desktop's location service: whether the user lets the program know where
// the machine is, and the position it reports.
#include <chrono>
#include <mutex>
#include <optional>

#include "base/result.hpp"

namespace platform {

enum class LocationAccess { allowed, denied, unspecified };

struct GeoPosition {
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    double accuracy = 0;   // metres, the radius the position is good to
    // When the fix was taken, seconds since 1970-01-01 UTC (with a fraction).
    double timestamp = 0;
};

class LocationService {
public:
    virtual ~LocationService() = default;
    // Asks for access, as each lookup must.
    virtual LocationAccess request_access() = 0;
    // The current position, from the service's cache when it is at most `max_age` old;
    // fails when none comes within `timeout`.
    virtual base::Result<GeoPosition> current_position(std::chrono::milliseconds max_age,
                                                       std::chrono::milliseconds timeout) = 0;
};

// A location service that answers what a test or the headless driver set. Until
// set it answers "unspecified" and has no position.
class ScriptedLocation final : public LocationService {
public:
    void set(LocationAccess access, std::optional<GeoPosition> position);
    LocationAccess request_access() override;
    base::Result<GeoPosition> current_position(std::chrono::milliseconds max_age,
                                               std::chrono::milliseconds timeout) override;

private:
    std::mutex mutex_;
    LocationAccess access_ = LocationAccess::unspecified;
    std::optional<GeoPosition> position_;
};

}  // namespace platform
