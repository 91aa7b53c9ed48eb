/*
 * Turns a device position, and the replies of a geocoding service, into results for the
 * assistant's tools. A position comes from the app's location service or from GeoClue, passes
 * through one function that checks and coarsens it, and leaves as JSON or as a tool error.
 * Geocoding is a separate path: arguments become one HTTP request, the reply is filtered into
 * places, and those are wrapped as JSON. The functions share no state, so apart from that flow no
 * order of calls matters.
 */
#include "devices/location.hpp"

#include "platform/location.hpp"
#include "shell/app.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/text.hpp"
#include "devices/fs_tools.hpp"
#include "platform/geolocation.hpp"
#include "platform/http_client.hpp"

namespace devices {

namespace {

// In metres. A reported radius of 10 comes out as 1500, while one of 4000 is kept. Rounding alone
// shifts a coordinate by up to 0.005 degree, about 560 metres of latitude, so a small radius would
// no longer fit the rounded point.
constexpr double kMinimumAccuracy = 1500;

// 48.8566 becomes 4885.66, then 4886, then 48.86.
double round_two_places(double value) { return std::round(value * 100) / 100; }

// A number in the shortest form that reads back the same, never with an exponent.
std::string coordinate_text(double value) {
    // Fixed notation can outgrow the buffer: 1e-70 needs 72 characters. to_chars then reports an
    // error instead of writing past the end, and the text is "0". It writes no terminating zero,
    // so the string is built from the returned end.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return "0";
    return std::string(buffer, end);
}

// A text that reads as a finite number; "nan", "inf" and overflowing texts do not count.
std::optional<double> finite_number(const base::Json& value) {
    // Only JSON strings count: "48.85" is read, a bare JSON number 48.85 is not.
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    // A view into `text`, which therefore has to stay alive until parsing is done. from_chars
    // skips no leading space itself, hence the trim.
    const std::string_view trimmed = base::trim_unicode_space(text);
    if (trimmed.empty()) return std::nullopt;
    double number = 0;
    auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), number);
    // The end check refuses trailing characters: "12abc" parses as 12 but stops at the "a". The
    // isfinite check is needed as well, because from_chars accepts "nan" and "inf" without an
    // error.
    if (error != std::errc() || end != trimmed.data() + trimmed.size() || !std::isfinite(number)) return std::nullopt;
    return number;
}

}  // namespace

base::Json to_json(const LocationReading& reading) {
    base::Json json = base::Json::object();
    switch (reading.status) {
        case LocationReading::Status::denied:
            json["status"] = "denied";
            return json;
        case LocationReading::Status::unavailable:
            json["status"] = "unavailable";
            return json;
        case LocationReading::Status::available:
            break;
    }
    // A non-finite value gives a default-made Json instead of a number, since JSON has no number
    // for it. Readings from build_location_reading are finite already; this covers readings filled
    // in elsewhere.
    auto number = [](double value) { return std::isfinite(value) ? base::Json(value) : base::Json(); };
    json["status"] = "available";
    json["source"] = "system";
    json["latitude"] = number(reading.latitude);
    json["longitude"] = number(reading.longitude);
    json["accuracyMeters"] = number(reading.accuracy_meters);
    json["capturedAt"] = reading.captured_at;
    return json;
}

LocationReading build_location_reading(double latitude, double longitude, double accuracy_meters,
                                       double captured_at_seconds) {
    // Keeps its default status, so each failed check below returns a reading without coordinates
    // or time.
    LocationReading unavailable;
    // The isfinite test has to stand beside the range test: a comparison with NaN is false, so NaN
    // would pass `> 90` unnoticed.
    if (!std::isfinite(latitude) || std::fabs(latitude) > 90) return unavailable;
    if (!std::isfinite(longitude) || std::fabs(longitude) > 180) return unavailable;
    if (!std::isfinite(accuracy_meters) || accuracy_meters < 0) return unavailable;
    if (!std::isfinite(captured_at_seconds)) return unavailable;
    // Years 0 to 9999 only: RFC 3339 has no form for the others.
    if (captured_at_seconds < -62167219200.0 || captured_at_seconds >= 253402300800.0) return unavailable;
    // Truncation goes toward zero: 1700000000.9 becomes 1700000000, and -0.5 becomes 0. The range
    // check above has to come first, because casting a double that does not fit the integer type
    // is undefined.
    const std::string captured = rfc3339_utc(static_cast<std::int64_t>(std::trunc(captured_at_seconds)), 0);
    LocationReading reading;
    reading.status = LocationReading::Status::available;
    // Rounding follows the range checks and cannot leave the range, as the limits are whole
    // degrees: 89.999 becomes 90.
    reading.latitude = round_two_places(latitude);
    reading.longitude = round_two_places(longitude);
    reading.accuracy_meters = std::max(accuracy_meters, kMinimumAccuracy);
    reading.captured_at = captured;
    return reading;
}

// Only an available reading becomes JSON. The other two states become errors with different codes,
// so a caller can tell a missing permission from a position that could not be had.
ToolResult<base::Json> location_tool_answer(const LocationReading& reading) {
    switch (reading.status) {
        case LocationReading::Status::denied:
            return tool_fail(code::permission_required,
                             "location access denied; enable it for Pembly in System Settings \u2192 Privacy & "
                             "Security \u2192 Location Services");
        case LocationReading::Status::unavailable:
            return tool_fail(code::unsupported,
                             "location unavailable: Location Services off, no fix within 20s, or no authorization "
                             "prompt (dev builds without an .app bundle never get one \u2014 test with "
                             "`cmake --build build && ./build/pembly-nook`)");
        case LocationReading::Status::available:
            break;
    }
    // The generic form: keys in sorted order.
    base::Json sorted = base::Json::object();
    const base::Json record = to_json(reading);
    // This list has to match the fields to_json writes for an available reading. A field added
    // there stays out of the answer until it is named here too, and a name listed here has to
    // exist in the record.
    for (const char* key : {"accuracyMeters", "capturedAt", "latitude", "longitude", "source", "status"}) {
        sorted[key] = record[key];
    }
    return sorted;
}

LocationReading locate_device(const shell::App& app) {
    if (auto service = app.try_state<platform::LocationService>()) {
        // Starts as unavailable and serves every early exit of this branch; only an explicit
        // denial changes its status.
        LocationReading refused;
        switch (service->request_access()) {
            case platform::LocationAccess::denied: refused.status = LocationReading::Status::denied; return refused;
            case platform::LocationAccess::unspecified: return refused;
            case platform::LocationAccess::allowed: break;
        }
        auto position = service->current_position(std::chrono::seconds(0), std::chrono::seconds(20));
        if (!position) return refused;
        return build_location_reading(position->latitude, position->longitude, position->accuracy,
                                      position->timestamp);
    }
    // A steady clock keeps the limit unaffected by changes to the system time during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(22);
    const platform::GeoFix fix =
        platform::read_geoclue_location("com.pemblynook.zorvy", deadline, std::chrono::seconds(10));
    switch (fix.status) {
        case platform::GeoFix::Status::denied: {
            LocationReading denied;
            denied.status = LocationReading::Status::denied;
            return denied;
        }
        case platform::GeoFix::Status::unavailable:
            return LocationReading{};
        case platform::GeoFix::Status::fix:
            break;
    }
    // Both sources end in build_location_reading, so a GeoClue fix gets the same checks, rounding
    // and accuracy floor as one from the app's service.
    return build_location_reading(fix.latitude, fix.longitude, fix.accuracy_meters, fix.timestamp_seconds);
}

base::Json geocode_result_json(const std::vector<GeocodePlace>& places) {
    base::Json list = base::Json::array();
    for (const auto& place : places) {
        base::Json item = base::Json::object();
        item["name"] = place.name;
        item["latitude"] = place.latitude;
        item["longitude"] = place.longitude;
        // The key is written even for a place without a kind, so every item has the same four
        // keys.
        item["kind"] = place.kind ? base::Json(*place.kind) : base::Json();
        list.push_back(std::move(item));
    }
    base::Json json = base::Json::object();
    json["provider"] = "nominatim";
    json["places"] = std::move(list);
    return json;
}

ToolResult<std::vector<GeocodePlace>> geocode_blocking(const GeocodeArgs& args, const GeocodeSettings& settings) {
    platform::HttpClientOptions options;
    options.user_agent = "PemblyNook/2.0 (device geocode)";
    options.total_timeout = std::chrono::seconds(15);
    options.connect_timeout = std::chrono::seconds(15);
    options.read_timeout = std::chrono::seconds(15);
    // 8 << 20 is 8388608 bytes, or 8 MiB.
    options.max_body_bytes = 8 << 20;
    if (settings.extra_ca_file) options.extra_ca_file = *settings.extra_ca_file;
    auto client = platform::HttpClient::create(options);
    if (!client) return tool_fail(code::internal, client.error());

    // A limit of 0 asks for 1 place and 50 asks for 10. Only the search request carries it.
    const std::uint64_t limit = std::clamp<std::uint64_t>(args.limit, 1, 10);
    // A query of nothing but spaces counts as absent, so coordinates given with it are still used.
    // When both a real query and coordinates are present, the query wins. Trimming serves this
    // test only; the query is sent as it was given.
    const bool forward = args.query && !base::trim_unicode_space(*args.query).empty();
    std::string url;
    if (forward) {
        url = settings.base_url + "/search?q=" + base::form_url_encode(*args.query) +
              "&format=jsonv2&limit=" + std::to_string(limit);
    } else if (args.latitude && args.longitude) {
        url = settings.base_url + "/reverse?lat=" + base::form_url_encode(coordinate_text(*args.latitude)) +
              "&lon=" + base::form_url_encode(coordinate_text(*args.longitude)) + "&format=jsonv2";
    } else {
        // Also reached when just one of the two coordinates is given.
        return tool_fail(code::invalid_args, "provide query, or latitude + longitude");
    }

    // The chunk callback appends here by reference, so the string has to outlive the request.
    std::string body;
    auto head = client->get(platform::HttpRequest{url, {}}, [](const platform::HttpResponseHead&) { return base::ok(); },
                            [&body](std::string_view chunk) {
                                body.append(chunk);
                                return base::ok();
                            });
    if (!head) return tool_fail(code::internal, head.error().message);
    // The status is not looked at: the service's JSON is read whatever it is.
    auto reply = base::parse_json(body);
    if (!reply) return tool_fail(code::internal, reply.error());

    // A search answers with an array, a reverse lookup with a single object. Wrapping that object
    // lets one loop read both; a search reply that is not an array leaves the list empty.
    std::vector<base::Json> items;
    if (!forward) {
        items.push_back(*reply);
    } else if (reply->is_array()) {
        for (const auto& item : *reply) items.push_back(item);
    }
    std::vector<GeocodePlace> places;
    for (const auto& item : items) {
        // An entry without two readable coordinates is skipped and the rest are kept. If none
        // remain, the call succeeds with an empty list.
        if (!item.is_object() || !item.contains("lat") || !item.contains("lon")) continue;
        auto latitude = finite_number(item["lat"]);
        auto longitude = finite_number(item["lon"]);
        if (!latitude || !longitude) continue;
        GeocodePlace place;
        place.latitude = *latitude;
        place.longitude = *longitude;
        // The name and kind are optional: without a text for them, the name stays empty and the
        // kind stays unset.
        if (item.contains("display_name") && item["display_name"].is_string()) {
            place.name = item["display_name"].get<std::string>();
        }
        if (item.contains("type") && item["type"].is_string()) place.kind = item["type"].get<std::string>();
        places.push_back(std::move(place));
    }
    return places;
}

}  // namespace devices
