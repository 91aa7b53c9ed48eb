// A launch right after a quit: the program on its way out takes no launch any more, and
// the new one waits for it to be gone and starts, whichever way the user left.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "keyed_clip.hpp"
#include "session_desktop.hpp"
#include "window_manager.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Quits the program in one of three ways, launches it again after a growing delay and checks that
// the old process ends cleanly and the new one shows its main window and stays up. The enum is the
// test parameter: it decides what the fixture starts, how quit leaves the program and what the
// test is called. One session carries through all the delays, so the program relaunched in one
// round is the one quit in the next.
enum class WayOut { TrayExit, CtrlQ, Sigterm };

// GoogleTest appends this to the test's name, so each result must be unique and hold only letters,
// digits or underscores. The test also uses it to label its figures.
std::string way_out_name(const ::testing::TestParamInfo<WayOut>& info) {
    switch (info.param) {
        case WayOut::TrayExit: return "TrayExit";
        case WayOut::CtrlQ: return "CtrlQ";
        case WayOut::Sigterm: return "Sigterm";
    }
    return "unknown";
}

class RelaunchAfterQuit : public ::testing::TestWithParam<WayOut> {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
        if (!fs::exists("/usr/bin/openbox") || !fs::exists("/usr/bin/xdotool")) {
            GTEST_SKIP() << "openbox or xdotool missing (scripts/install-deps.sh installs them)";
        }
        window_manager.emplace(session);
        ASSERT_TRUE(window_manager->wait_until_managing(10s));
        // Only the tray way needs a bus and a panel. For the other two both optionals stay empty,
        // so click_tray_item, which dereferences bus, may be called for TrayExit alone.
        if (GetParam() != WayOut::TrayExit) return;
        for (const char* program : {"/usr/bin/xfce4-panel", "/usr/bin/dbus-daemon", "/usr/bin/gdbus"}) {
            if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed";
        }
        bus.emplace(session.home(), session.display());
        ASSERT_TRUE(bus->ready());
        panel.emplace(session.home(), session.display(), *bus);
        ASSERT_TRUE(panel->wait_until_hosting(30s)) << panel->log();
        session.add_environment(bus->environment_variable());
    }

    bool click_tray_item(const std::string& label) { return e2e::click_tray_item(session, *bus, label); }

    bool quit(const e2e::XWindow& main) {
        switch (GetParam()) {
            case WayOut::TrayExit: return click_tray_item("Exit");
            case WayOut::CtrlQ:
                // The --sync option waits until the window is active before the key is sent;
                // otherwise ctrl+q could go to whatever had the focus. Activation is a request to
                // the window manager, which is why SetUp waits for one.
                return e2e::run_quietly("DISPLAY=" + session.display() + " xdotool windowactivate --sync " + main.id +
                                        " key --clearmodifiers ctrl+q");
            case WayOut::Sigterm: return session.signal_program(SIGTERM);
        }
        return false;
    }

    e2e::XSession session;
    std::optional<e2e::WindowManager> window_manager;
    std::optional<e2e::SessionBus> bus;
    std::optional<e2e::XfcePanel> panel;
};

// Each launch follows the quit of the one before by the delay given; the main window of
// the new one must show every time, and the new process keep running.
TEST_P(RelaunchAfterQuit, ALaunchSoonAfterTheQuitStartsTheProgramAgain) {
    ASSERT_TRUE(session.start_program({}));
    std::ostringstream figures;
    for (const auto delay : {100ms, 500ms, 1000ms, 2000ms}) {
        SCOPED_TRACE("relaunched " + std::to_string(delay.count()) + " ms after the quit");
        const auto main = session.wait_for_viewable("main", 40s);
        ASSERT_TRUE(main.has_value()) << session.program_log();
        ASSERT_TRUE(quit(*main)) << session.program_log();
        // Counted from the moment quit has returned, so the time a tray click needs to find its
        // entry does not eat into the delay.
        const auto quit_at = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(quit_at + delay);
        // Launched before the old process is waited for, so that the two can overlap. With a hold
        // of about 2 s, a launch after 100 ms meets a program still on its way out.
        ASSERT_TRUE(session.relaunch_program({}));

        // Once the old process has ended, the main window found next can only belong to the new
        // one.
        const auto previous = session.wait_previous_program(30s);
        ASSERT_TRUE(previous.has_value()) << "the quitting program did not end";
        EXPECT_EQ(*previous, 0);
        const auto shown = session.wait_for_viewable("main", 40s);
        ASSERT_TRUE(shown.has_value()) << "nothing runs after the relaunch\n" << session.program_log();
        const std::chrono::duration<double> after = std::chrono::steady_clock::now() - quit_at;
        // A wait of zero only polls: no exit code means the new process is still running.
        EXPECT_FALSE(session.wait_program(0ms).has_value()) << session.program_log();
        figures << " " << delay.count() << " ms: shown " << after.count() << " s after the quit;";
    }
    std::cout << way_out_name({GetParam(), 0}) << ":" << figures.str() << "\n";
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, RelaunchAfterQuit,
                         ::testing::Values(WayOut::TrayExit, WayOut::CtrlQ, WayOut::Sigterm), way_out_name);

}  // namespace
