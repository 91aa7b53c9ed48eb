#pragma once
// The tray menu model as a GTK menu, for trays that pop the menu up themselves.
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "shell/tray.hpp"

namespace shell::gtk {

// A floating-free menu (already sunk, the caller owns one reference); choices go to
// handlers->on_menu with the item's id. Release it with drop_tray_gtk_menu.
GtkWidget* build_tray_gtk_menu(const std::vector<TrayMenuItem>& items,
                               const std::shared_ptr<const TrayHandlers>& handlers);
void drop_tray_gtk_menu(GtkWidget* menu);

}  // namespace shell::gtk
