// The quit on a user's desktop (a window manager, a compositor, a panel hosting the
// tray): after Exit the process holds for its last writes and then ends, soon, with
// those writes on disk.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "compositor.hpp"
#include "session_desktop.hpp"
#include "window_manager.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Builds a desktop of window manager, compositor, session bus and tray panel round one X session,
// then launches the program, quits it through the tray's Exit entry and measures how long the
// process lives on. The fixture has the desktop up before the first launch, because the program
// learns the bus address from its environment. The test repeats this three times in the same home
// folder, so a later run starts with the files an earlier one left. A run passes on its exit code,
// its time between two bounds and a heartbeat sample no older than the request.
class QuitOnDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
        // A program missing from the machine skips the test, while a bus or panel that is
        // installed but does not come up fails it in the asserts below.
        for (const char* program : {"/usr/bin/openbox", "/usr/bin/picom", "/usr/bin/xfce4-panel",
                                    "/usr/bin/dbus-daemon", "/usr/bin/gdbus"}) {
            if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed";
        }
        window_manager.emplace(session);
        ASSERT_TRUE(window_manager->wait_until_managing(10s));
        compositor.emplace(session);
        // The bus must exist before the panel, which is started with its address. The program is
        // given the same address at the end, so its tray item, the panel and the click all meet on
        // one bus.
        bus.emplace(session.home(), session.display());
        ASSERT_TRUE(bus->ready());
        panel.emplace(session.home(), session.display(), *bus);
        ASSERT_TRUE(panel->wait_until_hosting(30s)) << panel->log();
        session.add_environment(bus->environment_variable());
    }

    bool click_tray_item(const std::string& label) { return e2e::click_tray_item(session, *bus, label); }

    fs::path heartbeat_file() const { return session.home() / ".local/share/com.pemblynook.zorvy/app-heartbeat.json"; }

    // Whether the heartbeat file holds time measured at `since_ms` (Unix time) or later: the
    // quit's sample, pending, or already added into the day's bucket by the page.
    bool holds_time_since(std::int64_t since_ms) const {
        std::ifstream in(heartbeat_file());
        // With exceptions turned off, a missing or half-written file parses to a discarded value.
        // That is neither object nor array, so the walk below finds nothing and the answer is
        // false.
        const Json file = Json::parse(in, nullptr, false);
        bool found = false;
        // Recursion finds the key at any depth. With since_ms 1000, an array holding an object
        // captured at 1200 counts, and one captured at 900 does not.
        const std::function<void(const Json&)> visit = [&](const Json& value) {
            if (value.is_object()) {
                if (value.contains("capturedAtMs") && value["capturedAtMs"].is_number() &&
                    value["capturedAtMs"].get<std::int64_t>() >= since_ms) {
                    found = true;
                }
                for (const auto& [key, inner] : value.items()) visit(inner);
            } else if (value.is_array()) {
                for (const auto& inner : value) visit(inner);
            }
        };
        visit(file);
        return found;
    }

    e2e::XSession session;
    std::optional<e2e::WindowManager> window_manager;
    std::optional<e2e::Compositor> compositor;
    std::optional<e2e::SessionBus> bus;
    std::optional<e2e::XfcePanel> panel;
};

// The hold is 2 s; the bound leaves a busy machine room, and the figures go to the log.
TEST_F(QuitOnDesktop, AfterExitTheProcessEndsSoonAfterItsHoldWithItsLastWritesOnDisk) {
    const auto data = session.home() / ".local/share/com.pemblynook.zorvy";
    fs::create_directories(data);
    std::ofstream(data / "settings.json")
        << R"({"activePetId":"p1","pets":[{"id":"p1","name":"Pip"}],"localeInitialized":true,)"
        << R"("launchAtStartupMigrationVersion":1})";
    std::vector<double> seconds;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_TRUE(session.start_program({}));
        ASSERT_TRUE(session.wait_for_viewable("main", 40s).has_value()) << session.program_log();
        ASSERT_TRUE(session.wait_for_viewable("pet", 40s).has_value()) << session.program_log();
        ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 40s)) << session.program_log();
        std::this_thread::sleep_for(2s);  // settled, as a user would be before leaving
        // Read before the click, so a sample taken by the quit cannot be older than this. It uses
        // the system clock because the file holds Unix time; the duration below uses the steady
        // clock, which no clock adjustment can shift.
        const auto asked_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        ASSERT_TRUE(click_tray_item("Exit")) << session.program_log();
        // The clock starts when the click call has returned, slightly after the program got the
        // event, so a full 2 s hold can measure a little less. The lower bound of 1.9 allows for
        // that.
        const auto clicked = std::chrono::steady_clock::now();
        const auto code = session.wait_program(20s);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - clicked;
        ASSERT_TRUE(code.has_value()) << session.program_log();
        EXPECT_EQ(*code, 0) << session.program_log();
        EXPECT_GE(took.count(), 1.9) << "held back for the last writes";
        EXPECT_LT(took.count(), 3.5) << "the process outlived its hold\n" << session.program_log();
        seconds.push_back(took.count());
        EXPECT_TRUE(holds_time_since(asked_ms)) << "the quit's sample is on disk";
    }
    std::sort(seconds.begin(), seconds.end());
    std::cout << "ended " << seconds[0] << " / " << seconds[1] << " / " << seconds[2] << " s after Exit\n";
}

}  // namespace
