// GeoClue over D-Bus, with a stand-in GeoClue on a private bus daemon.
#include "platform/geolocation.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/env_override.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using Status = platform::GeoFix::Status;
using Clock = std::chrono::steady_clock;

pid_t start(const std::vector<std::string>& args, const fs::path& out) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!out.empty()) {
            std::FILE* file = std::fopen(out.c_str(), "w");
            ::dup2(::fileno(file), STDOUT_FILENO);
        }
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

std::string wait_for_text(const fs::path& file) {
    for (int i = 0; i < 250; ++i) {
        std::ifstream in(file);
        std::string text;
        if (std::getline(in, text) && !text.empty()) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

TEST(Geolocation, WithoutASystemBusTheLocationIsUnavailable) {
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
    const pid_t daemon = start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                               home.root() / "address");
    const std::string address = wait_for_text(home.root() / "address");
    ASSERT_FALSE(address.empty());
    testing_support::EnvOverride bus({{"DBUS_SYSTEM_BUS_ADDRESS", address}});
    const std::string script = (fs::path(PEMBLY_TEST_SOURCE_DIR) / "support" / "fake_geoclue.py").string();

    auto run = [&](const std::string& mode) {
        const fs::path ready = home.root() / ("ready-" + mode);
        const pid_t service = start({"/usr/bin/python3", script, address, mode, ready.string()}, {});
        EXPECT_EQ(wait_for_text(ready), "ready");
        const auto fix = platform::read_geoclue_location("com.pemblynook.zorvy", Clock::now() + std::chrono::seconds(5),
                                                         std::chrono::milliseconds(800));
        stop(service);
        return fix;
    };
    const auto fix = run("fix");
    EXPECT_EQ(fix.status, Status::fix);
    EXPECT_DOUBLE_EQ(fix.latitude, 51.50735);
    EXPECT_DOUBLE_EQ(fix.longitude, -0.12776);
    EXPECT_DOUBLE_EQ(fix.accuracy_meters, 35);
    EXPECT_DOUBLE_EQ(fix.timestamp_seconds, 1740816930.75);
    EXPECT_EQ(run("deny").status, Status::denied);
    const auto start_silent = Clock::now();
    EXPECT_EQ(run("silent").status, Status::unavailable);
    EXPECT_LT(Clock::now() - start_silent, std::chrono::seconds(4));
    stop(daemon);
}

}  // namespace
