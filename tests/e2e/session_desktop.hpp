#pragma once
// A session bus and a real panel (xfce4-panel with its status tray) on a virtual
// display, for the tray's end-to-end tests.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace e2e {

class XSession;

// A private session bus; services it starts (the panel's settings daemon) see
// `home` as their home and config folder.
class SessionBus {
public:
    SessionBus(const std::filesystem::path& home, const std::string& display);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool ready() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    std::string environment_variable() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

    // Runs `gdbus <arguments>` on this bus; its output, or nothing when it failed.
    std::optional<std::string> gdbus(const std::string& arguments) const;

private:
    pid_t pid_ = -1;
    std::string address_;
};

// xfce4-panel with one panel holding the status tray plugin, which hosts both
// StatusNotifierItems (it runs the watcher on `bus`) and XEmbed tray icons.
class XfcePanel {
public:
    XfcePanel(const std::filesystem::path& home, const std::string& display, const SessionBus& bus);
    ~XfcePanel();
    XfcePanel(const XfcePanel&) = delete;
    XfcePanel& operator=(const XfcePanel&) = delete;

    // Waits until the panel's watcher reports its host.
    bool wait_until_hosting(std::chrono::milliseconds limit) const;
    std::string log() const;

private:
    const SessionBus& bus_;
    std::filesystem::path log_path_;
    pid_t pid_ = -1;
};

// Clicks the tray menu's item labelled `label`, as the panel would, within 20 s. Every
// item the watcher lists is tried: one whose program has just gone no longer answers.
bool click_tray_item(const XSession& session, const SessionBus& bus, const std::string& label);

}  // namespace e2e
