#pragma once
// The tray icon for desktops without a StatusNotifierItem host: an old-style
// system-tray icon (XEmbed) through GtkStatusIcon.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/tray.hpp"

namespace shell::gtk {

class StatusIconTray {
public:
    // Hidden until shown. A click reports a left click to handlers->on_icon; the
    // menu button pops up the menu last set. Main thread only.
    static base::Result<std::unique_ptr<StatusIconTray>> create(const std::string& title,
                                                                std::shared_ptr<const TrayHandlers> handlers);
    ~StatusIconTray();
    StatusIconTray(const StatusIconTray&) = delete;
    StatusIconTray& operator=(const StatusIconTray&) = delete;

    void set_visible(bool visible);
    void set_title(const std::string& title);
    void set_items(const std::vector<TrayMenuItem>& items);

private:
    StatusIconTray(GtkStatusIcon* icon, std::shared_ptr<const TrayHandlers> handlers);
    static void on_activate(GtkStatusIcon* icon, void* self);
    static void on_popup_menu(GtkStatusIcon* icon, unsigned button, unsigned time, void* self);

    GtkStatusIcon* icon_;
    GtkWidget* menu_ = nullptr;
    std::shared_ptr<const TrayHandlers> handlers_;
};

}  // namespace shell::gtk
