#pragma once
// The tray menu model exported on the session bus (com.canonical.dbusmenu), which is
// how StatusNotifierItem hosts show an item's menu.
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/tray.hpp"

namespace shell::gtk {

class TrayDbusMenu {
public:
    // Exports an empty menu at `object_path` on the session bus. Main thread only.
    TrayDbusMenu(const std::string& object_path, std::shared_ptr<const TrayHandlers> handlers);
    ~TrayDbusMenu();
    TrayDbusMenu(const TrayDbusMenu&) = delete;
    TrayDbusMenu& operator=(const TrayDbusMenu&) = delete;

    // Replaces the whole menu; hosts are told its layout changed.
    void set_items(const std::vector<TrayMenuItem>& items);

private:
    DbusmenuServer* server_;
    DbusmenuMenuitem* root_ = nullptr;
    std::shared_ptr<const TrayHandlers> handlers_;
};

}  // namespace shell::gtk
