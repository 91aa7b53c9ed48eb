/*
 * Builds a GtkMenu tree from the tray's menu items and takes it down again. build_menu and
 * build_item call each other for each level of submenu, and a leaf's signal carries a Choice that
 * brings its id to on_menu. Child widgets start out floating and are adopted by their parents,
 * while the top menu is sunk for the caller.
 */
#include "shell/gtk/tray_gtk_menu.hpp"

#include <string>

#include "shell/gtk/gobject_cast.hpp"

namespace shell::gtk {
namespace {

// What a menu item's signal needs; owned by the signal and freed with it.
struct Choice {
    std::shared_ptr<const TrayHandlers> handlers;
    std::string id;
};

void on_choice(GtkWidget*, gpointer data) {
    const auto* choice = static_cast<const Choice*>(data);
    if (choice->handlers->on_menu) choice->handlers->on_menu(choice->id);
}

void free_choice(gpointer data, GClosure*) { delete static_cast<Choice*>(data); }

// Both "toggled" and "activate" pass just the widget before the user data, so on_choice serves
// either. The returned id lets the caller block the handler.
gulong connect_choice(GtkWidget* widget, const char* signal, const std::shared_ptr<const TrayHandlers>& handlers,
                      const std::string& id) {
    return g_signal_connect_data(widget, signal, callback(on_choice), new Choice{handlers, id}, free_choice,
                                 static_cast<GConnectFlags>(0));
}

GtkWidget* build_menu(const std::vector<TrayMenuItem>& items, const std::shared_ptr<const TrayHandlers>& handlers);

GtkWidget* build_item(const TrayMenuItem& item, const std::shared_ptr<const TrayHandlers>& handlers) {
    GtkWidget* widget = nullptr;
    // A submenu takes precedence: the item's checked state is ignored and no choice is connected.
    if (!item.submenu.empty()) {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_menu_item_set_submenu(as<GtkMenuItem>(widget), build_menu(item.submenu, handlers));
    } else if (item.checked.has_value()) {
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        // The tick follows the model; only a click from the user is a choice.
        const gulong handler = connect_choice(widget, "toggled", handlers, item.id);
        // A new check item starts unticked, so setting it to TRUE emits "toggled"; unblocked,
        // building the menu would report a choice nobody made.
        g_signal_handler_block(widget, handler);
        gtk_check_menu_item_set_active(as<GtkCheckMenuItem>(widget), *item.checked ? TRUE : FALSE);
        g_signal_handler_unblock(widget, handler);
    } else {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        connect_choice(widget, "activate", handlers, item.id);
    }
    gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
    return widget;
}

GtkWidget* build_menu(const std::vector<TrayMenuItem>& items, const std::shared_ptr<const TrayHandlers>& handlers) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) gtk_menu_shell_append(as<GtkMenuShell>(menu), build_item(item, handlers));
    return menu;
}

}  // namespace

GtkWidget* build_tray_gtk_menu(const std::vector<TrayMenuItem>& items,
                               const std::shared_ptr<const TrayHandlers>& handlers) {
    GtkWidget* menu = build_menu(items, handlers);
    g_object_ref_sink(menu);
    gtk_widget_show_all(menu);
    return menu;
}

void drop_tray_gtk_menu(GtkWidget* menu) {
    if (menu == nullptr) return;
    // Destroying takes the items apart; the caller's reference keeps the menu object valid until
    // the unref.
    gtk_widget_destroy(menu);
    g_object_unref(menu);
}

}  // namespace shell::gtk
