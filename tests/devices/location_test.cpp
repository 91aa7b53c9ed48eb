// Location readings and geocoding against a local HTTPS server.
#include "devices/location.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/api_server.hpp"
#include "support/temp_home.hpp"

namespace {

using devices::DeviceToolError;

devices::LocationReading with_status(devices::LocationReading::Status status) {
    devices::LocationReading reading;
    reading.status = status;
    return reading;
}
using Status = devices::LocationReading::Status;

// Coordinates are kept to two decimals, so 51.50735 becomes 51.51, and the capture time drops its
// fraction: 1740816930.75 is written as 08:15:30Z.
TEST(LocationReading, RoundsAndChecksTheFix) {
    auto london = devices::build_location_reading(51.50735, -0.12776, 35, 1740816930.75);
    ASSERT_EQ(london.status, Status::available);
    EXPECT_EQ(devices::to_json(london).dump(),
              R"({"status":"available","source":"system","latitude":51.51,"longitude":-0.13,)"
              R"("accuracyMeters":1500.0,"capturedAt":"2025-03-01T08:15:30Z"})");
    // A halfway value goes away from zero; cutting off the digits would give -33.86.
    EXPECT_EQ(devices::build_location_reading(-33.865, 151.209, 3200, 0).latitude, -33.87);
    EXPECT_EQ(devices::build_location_reading(0, 0, 2400, 0).accuracy_meters, 2400);
    // 1500 is a lower bound on the reported accuracy: 35 and 0 are raised to it, 2400 stays.
    EXPECT_EQ(devices::build_location_reading(0, 0, 0, 0).accuracy_meters, 1500);
    EXPECT_EQ(devices::build_location_reading(90, 180, 1, 0).status, Status::available);
    // 90.0001 would round to 90.0, so the range has to be checked on the raw value. NAN compares
    // false with both limits, so a check for "too small or too large" would let it through. The
    // last two have good coordinates and fail on the capture time alone.
    for (auto bad : {devices::build_location_reading(90.0001, 0, 1, 0), devices::build_location_reading(0, -180.5, 1, 0),
                     devices::build_location_reading(0, 0, -1, 0), devices::build_location_reading(NAN, 0, 1, 0),
                     devices::build_location_reading(0, 0, 1, INFINITY),
                     devices::build_location_reading(0, 0, 1, -62167219201.0)}) {
        EXPECT_EQ(bad.status, Status::unavailable);
    }
    EXPECT_EQ(devices::to_json(with_status(Status::denied)).dump(), R"({"status":"denied"})");
}

TEST(LocationReading, ToolAnswers) {
    auto reading = devices::build_location_reading(1, 2, 3, 4);
    EXPECT_EQ(devices::location_tool_answer(reading)->begin().key(), "accuracyMeters");
    EXPECT_EQ(devices::location_tool_answer(with_status(Status::denied)).error(),
              (DeviceToolError{"permission_required", "location access denied; enable it for Pembly in System Settings "
                                                      "\u2192 Privacy & Security \u2192 Location Services"}));
    auto unavailable = devices::location_tool_answer(devices::LocationReading{});
    EXPECT_EQ(unavailable.error().code, "unsupported");
    EXPECT_TRUE(unavailable.error().message.starts_with(
        "location unavailable: Location Services off, no fix within 20s, or no authorization prompt"));
}

class GeocodeTest : public ::testing::Test {
protected:
    GeocodeTest() : server_(home_.root()) {
        settings_.base_url = server_.base_url();
        settings_.extra_ca_file = server_.ca_file();
    }
    // home_ must stay declared before server_: members are built in this order, and server_ takes
    // home_.root() in its constructor.
    testing_support::TempHome home_;
    testing_support::ApiServer server_;
    devices::GeocodeSettings settings_;
};

TEST_F(GeocodeTest, SearchesAndReadsPlaces) {
    ASSERT_TRUE(server_.ready());
    // Two of the five entries survive. A coordinate must be a string holding a finite number, so
    // the bare 48.1, nan and the overflowing 1e999 drop their entries without failing the call.
    server_.reply(200, R"([{"lat":"48.85","lon":"2.35","display_name":"Paris","type":"city"},
                           {"lat":48.1,"lon":"2"}, {"lat":"nan","lon":"1"}, {"lat":"1e999","lon":"1"},
                           {"lat":"1.5","lon":"-2"}])");
    devices::GeocodeArgs args;
    args.query = " Paris & Co ";
    args.latitude = 1;
    args.longitude = 2;
    args.limit = 25;
    auto places = devices::geocode_blocking(args, settings_);
    ASSERT_TRUE(places) << places.error().message;
    EXPECT_EQ(devices::geocode_result_json(*places).dump(),
              R"({"provider":"nominatim","places":[{"name":"Paris","latitude":48.85,"longitude":2.35,"kind":"city"},)"
              R"({"name":"","latitude":1.5,"longitude":-2.0,"kind":null}]})");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The query wins over the coordinates set beside it, its blanks are sent untrimmed as +, and
    // the limit of 25 is cut to 10. Unescaped, the & would start a new parameter.
    EXPECT_EQ(requests[0]["target"], "/search?q=+Paris+%26+Co+&format=jsonv2&limit=10");
    EXPECT_EQ(requests[0]["headers"]["user-agent"], "PemblyNook/2.0 (device geocode)");
}

TEST_F(GeocodeTest, ReverseLookupAndRefusals) {
    ASSERT_TRUE(server_.ready());
    // An error field in the body means that no place was found, which gives an empty list and not
    // a failure, even with status 500.
    server_.reply(500, R"({"error":"Unable to geocode"})");
    devices::GeocodeArgs args;
    // A blank query counts as none, so the coordinates decide and the reverse lookup runs.
    args.query = "   ";
    args.latitude = 2;
    args.longitude = 0.0000001;
    args.limit = 0;
    auto places = devices::geocode_blocking(args, settings_);
    ASSERT_TRUE(places);
    EXPECT_TRUE(places->empty());
    // The small longitude must go out in plain digits, not as 1e-07.
    EXPECT_EQ(server_.requests().back()["target"], "/reverse?lat=2&lon=0.0000001&format=jsonv2");

    server_.reply(200, "<html>");
    EXPECT_EQ(devices::geocode_blocking(args, settings_).error().code, "internal");

    devices::GeocodeArgs only_latitude;
    only_latitude.latitude = 1;
    EXPECT_EQ(devices::geocode_blocking(only_latitude, settings_).error(),
              (DeviceToolError{"invalid_args", "provide query, or latitude + longitude"}));
}

}  // namespace
