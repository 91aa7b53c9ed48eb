#pragma once
// Where the device is, coarsely, and geocoding through a public service.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "devices/tool_error.hpp"

namespace shell {
class App;
}

namespace devices {

struct LocationReading {
    enum class Status { available, denied, unavailable };
    Status status = Status::unavailable;
    double latitude = 0;
    double longitude = 0;
    double accuracy_meters = 0;
    std::string captured_at;
};

// The record's own form: "status" first, the five fields only when available.
base::Json to_json(const LocationReading& reading);

// Rounds to 0.01 degree (halves away from zero), raises the accuracy to at
// least 1500 metres and writes the time in whole seconds; "unavailable" for
// out-of-range or non-finite values and times that cannot be written.
LocationReading build_location_reading(double latitude, double longitude, double accuracy_meters,
                                       double captured_at_seconds);

// The answers of the location tool for a reading.
ToolResult<base::Json> location_tool_answer(const LocationReading& reading);

struct GeocodeArgs {
    std::optional<std::string> query;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::uint64_t limit = 3;
};

struct GeocodePlace {
    std::string name;
    double latitude = 0;
    double longitude = 0;
    std::optional<std::string> kind;
};

// Where the geocoding service lives: "/search" and "/reverse" go after `base_url`.
struct GeocodeSettings {
    std::string base_url;
    std::optional<std::string> extra_ca_file;
};

base::Json geocode_result_json(const std::vector<GeocodePlace>& places);

// Blocks for the request; callers put it on the blocking pool.
ToolResult<std::vector<GeocodePlace>> geocode_blocking(const GeocodeArgs& args, const GeocodeSettings& settings);

}  // namespace devices

namespace devices {

// The lookup of the location tools: GeoClue, bounded by 22 seconds from the call
// and 10 seconds for the fix itself; never fails.
// The desktop's location service when the app has one (the simulated desktop's, which
// tests and the driver script), else GeoClue on the system bus.
LocationReading locate_device(const shell::App& app);

}  // namespace devices
