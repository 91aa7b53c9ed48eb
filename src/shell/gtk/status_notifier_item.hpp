#pragma once
// The tray icon as a StatusNotifierItem: an object on the session bus that panels
// (the hosts) show, registered with the desktop's org.kde.StatusNotifierWatcher.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/gtk/tray_icon_image.hpp"

namespace shell::gtk {

struct StatusNotifierItemOptions {
    std::string id;
    std::string title;
    std::vector<ArgbIcon> icons;
    // The object path of the item's exported menu (com.canonical.dbusmenu).
    std::string menu_path;
};

struct StatusNotifierCallbacks {
    // The host's primary action on the icon (a left click on most panels).
    std::function<void()> on_activate;
    // The secondary action (a middle click on most panels).
    std::function<void()> on_secondary_activate;
    // A host that does not show the exported menu itself asks the item to, at a screen point.
    std::function<void(int x, int y)> on_context_menu;
    // Whether a host shows the item now: false while no watcher runs, the watcher knows
    // no host, or it refused the item. Called on every change and once at the start.
    std::function<void(bool shown)> on_host_change;
    // The session bus was reached and the item is exported: what else the item's host
    // reads on that bus (the menu) can be put there now.
    std::function<void()> on_exported;
    // There is no session bus, or the item could not be exported on it; says why.
    std::function<void(const std::string& why)> on_unavailable;
};

class StatusNotifierItem {
public:
    // The object path every item is served at.
    static constexpr const char* kObjectPath = "/StatusNotifierItem";

    // Exports the item on the session bus and follows the watcher. The bus is reached on
    // a worker thread (finding it may mean starting a helper program), so the item answers
    // later through on_exported or on_unavailable. Main thread only, like every call and
    // callback.
    static std::unique_ptr<StatusNotifierItem> create(StatusNotifierItemOptions options,
                                                      StatusNotifierCallbacks callbacks);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // The title doubles as the tooltip.
    void set_title(const std::string& title);

    struct State;

private:
    explicit StatusNotifierItem(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace shell::gtk
