// GeoClue over D-Bus, with a stand-in GeoClue on a private bus daemon.
#include "platform/geolocation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/child_process.hpp"
#include "support/env_override.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using Status = platform::GeoFix::Status;
using Clock = std::chrono::steady_clock;

TEST(Geolocation, WithoutASystemBusTheLocationIsUnavailable) {
    // No socket exists at this path, so the connection fails and no real location service is
    // asked.
    testing_support::EnvOverride bus({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pembly-bus"}});
    const auto fix = platform::read_geoclue_location("test", Clock::now() + std::chrono::seconds(5),
                                                     std::chrono::seconds(1));
    EXPECT_EQ(fix.status, Status::unavailable);
}

TEST(Geolocation, AsksGeoClueAndReadsItsAnswer) {
    if (!fs::exists("/usr/bin/dbus-daemon") || std::system("/usr/bin/python3 -c 'import gi' 2>/dev/null") != 0) {
        GTEST_SKIP() << "needs dbus-daemon and python3-gi";
    }
    testing_support::TempHome home;
    // A session bus stands in for the system bus, as its usual policy lets an ordinary user's
    // process own a service name.
    testing_support::ChildProcess daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                         home.root() / "address");
    const std::string address = testing_support::wait_for_line(home.root() / "address");
    ASSERT_FALSE(address.empty());
    // The library finds the system bus through this variable, so the private address must be in
    // place before the first read.
    testing_support::EnvOverride bus({{"DBUS_SYSTEM_BUS_ADDRESS", address}});
    const std::string script = (fs::path(PEMBLY_TEST_SOURCE_DIR) / "support" / "fake_geoclue.py").string();

    auto run = [&](const std::string& mode) {
        // Each mode has its own ready file, so a line left by an earlier run cannot end the wait
        // too soon.
        const fs::path ready = home.root() / ("ready-" + mode);
        testing_support::ChildProcess service({"/usr/bin/python3", script, address, mode, ready.string()});
        EXPECT_EQ(testing_support::wait_for_line(ready), "ready");
        const auto fix = platform::read_geoclue_location("com.pemblynook.zorvy", Clock::now() + std::chrono::seconds(5),
                                                         std::chrono::milliseconds(800));
        service.stop();
        return fix;
    };
    const auto fix = run("fix");
    EXPECT_EQ(fix.status, Status::fix);
    EXPECT_DOUBLE_EQ(fix.latitude, 51.50735);
    EXPECT_DOUBLE_EQ(fix.longitude, -0.12776);
    EXPECT_DOUBLE_EQ(fix.accuracy_meters, 35);
    // The quarter-second part shows that the time is not cut to whole seconds.
    EXPECT_DOUBLE_EQ(fix.timestamp_seconds, 1740816930.75);
    // A refusal must stay distinct from a service that is missing or does not answer.
    EXPECT_EQ(run("deny").status, Status::denied);
    const auto start_silent = Clock::now();
    EXPECT_EQ(run("silent").status, Status::unavailable);
    // Ending within 4 seconds, with the script's start included, shows that the 800 ms limit
    // stopped the wait and not the 5-second deadline.
    EXPECT_LT(Clock::now() - start_silent, std::chrono::seconds(4));
}

}  // namespace
