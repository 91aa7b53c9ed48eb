// Desktop notifications over the session bus, with a stand-in notification server on a
// private bus daemon.
#include "platform/desktop_notification.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.hpp"
#include "support/env_override.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

TEST(DesktopNotification, GoesToTheServerOfTheBusOrSaysThereIsNone) {
    if (!fs::exists("/usr/bin/dbus-daemon") || std::system("/usr/bin/python3 -c 'import gi' 2>/dev/null") != 0) {
        GTEST_SKIP() << "needs dbus-daemon and python3-gi";
    }
    testing_support::TempHome home;
    // The private bus starts nothing on demand: only the stand-in below serves on it.
    const fs::path config = home.root() / "bus.conf";
    // The temporary stream closes at the end of this statement, so the configuration is complete
    // before the daemon reads it.
    std::ofstream(config) << ("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\"><busconfig>"
                                 "<type>session</type><listen>unix:dir=" + home.root().string() + "</listen>"
                                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                 "</busconfig>");
    // The daemon picks its own socket in the temp home and prints the address to stdout, which is
    // collected in a file. Without forking it remains the child started here and can be stopped
    // with it.
    testing_support::ChildProcess daemon({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                          "--print-address=1"},
                                         home.root() / "address");
    const std::string address = testing_support::wait_for_line(home.root() / "address");
    ASSERT_FALSE(address.empty());
    // This must come before the first notification, or the call would go to the bus of the user's
    // real session.
    testing_support::EnvOverride bus({{"DBUS_SESSION_BUS_ADDRESS", address}});
    const platform::DesktopNotification notice{"Pembly Nook", "Pembly Nook", "ペットはトレイにいます"};

    // A reachable bus without a server is a success holding false, not an error.
    auto none = platform::show_desktop_notification(notice);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none) << "a bus without a notification server shows nothing";

    const fs::path shown = home.root() / "shown";
    const fs::path ready = home.root() / "ready";
    const std::string script = (fs::path(PEMBLY_TEST_SOURCE_DIR) / "support" / "fake_notifications.py").string();
    testing_support::ChildProcess server({"/usr/bin/python3", script, address, shown.string(), ready.string()});
    // Sending has to wait for this line; a notification sent before the server is on the bus would
    // give false again.
    ASSERT_EQ(testing_support::wait_for_line(ready), "ready");
    auto sent = platform::show_desktop_notification(notice);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_TRUE(*sent);
    // The exact text shows that all three fields arrive in their places and that the Japanese body
    // survives the bus.
    EXPECT_EQ(testing_support::wait_for_line(shown),
              R"({"app": "Pembly Nook", "summary": "Pembly Nook", "body": "ペットはトレイにいます"})");
    server.stop();
}

}  // namespace
