// GtkStatusIcon is deprecated in GTK 3 yet is still the way to an XEmbed tray, which
// is what desktops without a StatusNotifierItem host offer (GTK 3.24.38 on Debian 12
// still has it; GTK 4 does not). It can go once every desktop we support hosts
// StatusNotifierItems, or with a move to GTK 4, which needs an XEmbed tray of its own.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "shell/gtk/status_icon_tray.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "shell/gtk/gobject_cast.hpp"
#include "shell/gtk/tray_gtk_menu.hpp"
#include "shell/gtk/tray_icon_image.hpp"

namespace shell::gtk {
namespace {

// Large enough for any panel; GTK scales it down to the tray's size.
constexpr int kIconSize = 64;

}  // namespace

base::Result<std::unique_ptr<StatusIconTray>> StatusIconTray::create(const std::string& title,
                                                                     std::shared_ptr<const TrayHandlers> handlers) {
    auto pixbuf = draw_tray_pixbuf(kIconSize);
    if (!pixbuf) return base::fail(std::move(pixbuf.error()));
    GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(*pixbuf);
    g_object_unref(*pixbuf);
    if (icon == nullptr) return base::fail("cannot create the tray icon");
    gtk_status_icon_set_visible(icon, FALSE);
    std::unique_ptr<StatusIconTray> tray(new StatusIconTray(icon, std::move(handlers)));
    tray->set_title(title);
    return tray;
}

StatusIconTray::StatusIconTray(GtkStatusIcon* icon, std::shared_ptr<const TrayHandlers> handlers)
    : icon_(icon), handlers_(std::move(handlers)) {
    g_signal_connect(icon_, "activate", callback(on_activate), this);
    g_signal_connect(icon_, "popup-menu", callback(on_popup_menu), this);
}

StatusIconTray::~StatusIconTray() {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    drop_tray_gtk_menu(menu_);
}

void StatusIconTray::set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible ? TRUE : FALSE); }

void StatusIconTray::set_title(const std::string& title) {
    gtk_status_icon_set_title(icon_, title.c_str());
    gtk_status_icon_set_tooltip_text(icon_, title.c_str());
}

void StatusIconTray::set_items(const std::vector<TrayMenuItem>& items) {
    drop_tray_gtk_menu(std::exchange(menu_, build_tray_gtk_menu(items, handlers_)));
}

void StatusIconTray::on_activate(GtkStatusIcon*, void* self) {
    const auto* tray = static_cast<StatusIconTray*>(self);
    if (tray->handlers_->on_icon) tray->handlers_->on_icon(TrayIconEventKind::LeftClick);
}

void StatusIconTray::on_popup_menu(GtkStatusIcon* icon, unsigned button, unsigned time, void* self) {
    const auto* tray = static_cast<StatusIconTray*>(self);
    if (tray->handlers_->on_icon) tray->handlers_->on_icon(TrayIconEventKind::RightClick);
    if (tray->menu_ == nullptr) return;
    gtk_menu_popup(as<GtkMenu>(tray->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

}  // namespace shell::gtk
