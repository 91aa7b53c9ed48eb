/*
 * Builds a tree of dbusmenu nodes from the tray's menu items and serves it at one object path.
 * set_items makes a fresh tree on each call, with build_item recursing into submenus, then swaps
 * it in as the server's root. A leaf's activation signal carries its own Choice, which brings the
 * item's id back to on_menu.
 */
#include "shell/gtk/tray_dbus_menu.hpp"

#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <utility>

#include "shell/gtk/gobject_cast.hpp"

namespace shell::gtk {
namespace {

// What an item's signal needs; owned by the signal and freed with it.
struct Choice {
    // Shared ownership keeps the handlers alive while a node's signal is connected, even past the
    // menu object that supplied them.
    std::shared_ptr<const TrayHandlers> handlers;
    std::string id;
};

void on_activated(DbusmenuMenuitem*, guint, gpointer data) {
    const auto* choice = static_cast<const Choice*>(data);
    if (choice->handlers->on_menu) choice->handlers->on_menu(choice->id);
}

void free_choice(gpointer data, GClosure*) { delete static_cast<Choice*>(data); }

// A single underscore marks a mnemonic in a dbusmenu label; the texts are shown as written.
std::string label_text(const std::string& text) {
    // Each underscore is doubled: "my_file" is sent as "my__file" and shows as "my_file".
    std::string label;
    for (char c : text) {
        label += c;
        if (c == '_') label += '_';
    }
    return label;
}

DbusmenuMenuitem* build_item(const TrayMenuItem& item, const std::shared_ptr<const TrayHandlers>& handlers) {
    DbusmenuMenuitem* node = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(node, DBUSMENU_MENUITEM_PROP_LABEL, label_text(item.text).c_str());
    dbusmenu_menuitem_property_set_bool(node, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled ? TRUE : FALSE);
    if (!item.submenu.empty()) {
        dbusmenu_menuitem_property_set(node, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                       DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        for (const auto& child : item.submenu) {
            DbusmenuMenuitem* built = build_item(child, handlers);
            dbusmenu_menuitem_child_append(node, built);
            // The parent took its own reference in the append; this gives up the one build_item
            // returned.
            g_object_unref(built);
        }
        // Returning here leaves a submenu's own id and checked state unused.
        return node;
    }
    // False still makes a tick box, unticked; with no value the item is a plain entry.
    if (item.checked.has_value()) {
        dbusmenu_menuitem_property_set(node, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(node, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           *item.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                         : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
    g_signal_connect_data(node, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, callback(on_activated),
                          new Choice{handlers, item.id}, free_choice, static_cast<GConnectFlags>(0));
    return node;
}

}  // namespace

TrayDbusMenu::TrayDbusMenu(const std::string& object_path, std::shared_ptr<const TrayHandlers> handlers)
    : server_(dbusmenu_server_new(object_path.c_str())), handlers_(std::move(handlers)) {}

TrayDbusMenu::~TrayDbusMenu() {
    // The server takes the menu off the bus when it goes.
    g_object_unref(server_);
    if (root_ != nullptr) g_object_unref(root_);
}

void TrayDbusMenu::set_items(const std::vector<TrayMenuItem>& items) {
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& item : items) {
        DbusmenuMenuitem* built = build_item(item, handlers_);
        dbusmenu_menuitem_child_append(root, built);
        g_object_unref(built);
    }
    // The server moves to the new tree before the old root's reference is dropped; root_ keeps the
    // new one until the next swap or the destructor.
    dbusmenu_server_set_root(server_, root);
    if (DbusmenuMenuitem* old = std::exchange(root_, root); old != nullptr) g_object_unref(old);
}

}  // namespace shell::gtk
