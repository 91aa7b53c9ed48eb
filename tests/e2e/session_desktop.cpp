/*
 * Runs the parts of a desktop session that tray tests need, a private D-Bus daemon and an Xfce
 * panel, and clicks entries in the tray menu without a pointer. The bus is started first and its
 * address handed to the panel; the program under test needs the same address to register its tray
 * item there. Every question and click after that is a gdbus command run against this bus. Waiting
 * is done by polling, since the panel and the tray item appear some time after their processes
 * start. Both processes are stopped by the destructors.
 */
#include "session_desktop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "x_session.hpp"

namespace e2e {
namespace {

// The configuration folder lies inside the test's home, where XfcePanel writes the panel's file,
// so the user's own settings are neither read nor changed.
std::vector<std::string> desktop_environment(const std::filesystem::path& home, const std::string& display) {
    return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
            "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "DISPLAY=" + display, "PATH=/usr/bin:/bin",
            "NO_AT_BRIDGE=1", "LANG=C.UTF-8"};
}

// One panel across the top of the screen with the status tray as its only plugin;
// without a configuration the panel asks the user on its first run.
constexpr const char* kPanelConfiguration = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)xml";

}  // namespace

SessionBus::SessionBus(const std::filesystem::path& home, const std::string& display) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    // The daemon inherits the pipe's write end and prints its address there. With --nofork it
    // stays the process that was spawned, so pid_ is the one the destructor has to stop.
    pid_ = spawn_process({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(pipe_fds[1])},
                         desktop_environment(home, display), -1, open("/dev/null", O_WRONLY));
    // The parent must give up its copy of the write end, or the read below would never see the end
    // of the pipe if the daemon died without printing an address.
    close(pipe_fds[1]);
    std::string address;
    char c;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    close(pipe_fds[0]);
    address_ = address;
}

SessionBus::~SessionBus() { stop_process(pid_); }

// Returns what the command printed, errors included, or nothing when it could not be run or ended
// with a failure. The arguments go to a shell as they are, so callers quote whatever the shell
// would interpret.
std::optional<std::string> SessionBus::gdbus(const std::string& arguments) const {
    const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + address_ + "' /usr/bin/gdbus " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    const int status = pclose(pipe);
    if (status != 0) return std::nullopt;
    return out;
}

XfcePanel::XfcePanel(const std::filesystem::path& home, const std::string& display, const SessionBus& bus)
    : bus_(bus), log_path_(home / "panel.log") {
    const auto folder = home / ".config/xfce4/xfconf/xfce-perchannel-xml";
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the configuration is complete
    // on disk before the panel starts and reads it.
    std::ofstream(folder / "xfce4-panel.xml") << kPanelConfiguration;
    auto environment = desktop_environment(home, display);
    environment.push_back(bus.environment_variable());
    const int log = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // There is no window manager on the virtual display, and the panel needs none.
    pid_ = spawn_process({"/usr/bin/xfce4-panel", "--disable-wm-check"}, environment, log, log);
    close(log);
}

XfcePanel::~XfcePanel() { stop_process(pid_); }

// Asks every 200 ms whether a tray host has registered. A failed call, as when no watcher is on
// the bus yet, counts as not yet, and a limit of zero returns false without asking.
bool XfcePanel::wait_until_hosting(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto answer = bus_.gdbus(
            "call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher "
            "-m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered");
        if (answer && answer->find("true") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

std::string XfcePanel::log() const {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool click_tray_item(const XSession& session, const SessionBus& bus, const std::string& label) {
    static const std::regex item(R"('(org\.kde\.StatusNotifierItem-[0-9]+-[0-9]+)/StatusNotifierItem')");
    // Captures the numeric id in front of the label. Because the pattern cannot cross a closing
    // brace, id and label come from the same entry: entry 5 labelled Exit yields 5. The label
    // becomes part of the regular expression, so special characters in it act as such.
    const std::regex entry("<\\((\\d+), \\{[^}]*'label': <'" + label + "'>");
    return session.wait_until(
        [&] {
            // Kept in a variable because the iterator below points into this string.
            auto items = bus.gdbus(
                "call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m "
                "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems");
            if (!items) return false;
            for (auto it = std::sregex_iterator(items->begin(), items->end(), item); it != std::sregex_iterator(); ++it) {
                const std::string name = (*it)[1];
                // Asks for the whole menu: 0 is the root, -1 sets no limit on depth and the empty
                // list requests all properties. The double dash keeps gdbus from taking -1 as an
                // option.
                const auto layout = bus.gdbus("call --session -d " + name +
                                              " -o /StatusNotifierItem/Menu -m com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'");
                std::smatch id;
                if (!layout || !std::regex_search(*layout, id, entry)) continue;
                // The first event that is delivered ends the wait, so the entry is clicked once.
                // If the call fails, the next item is tried, and then the whole search again until
                // the 20 s are over.
                if (bus.gdbus("call --session -d " + name + " -o /StatusNotifierItem/Menu -m " +
                              "com.canonical.dbusmenu.Event -- " + std::string(id[1]) + " clicked '<0>' 0")) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(20));
}

}  // namespace e2e
