#include "shell/gtk/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell::gtk {
namespace {

// GObject instances start with their parent's struct, so these casts are what the
// checked C macros do without the run-time type check (and without old-style casts).
template <class To, class From>
To* as(From* object) {
    return reinterpret_cast<To*>(object);
}

template <class Function>
GCallback callback(Function* function) {
    return reinterpret_cast<GCallback>(function);
}

constexpr int icon_size = 64;

// The indicator id may be a reverse-domain name or anything else a caller picked;
// as a folder and icon name it must stay one plain path component.
std::string file_name_for(std::string_view id) {
    std::string name;
    for (char c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.';
        name += plain ? c : '-';
    }
    if (name.empty() || name.front() == '.') name.insert(0, "tray");
    return name;
}

bool is_real_folder(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
}

struct IconFolder {
    std::string path;
};

// The runtime folder is private to the user and cleared at logout; without it a
// fresh folder under the temporary directory, created 0700 by mkdtemp.
base::Result<IconFolder> make_icon_folder(const std::string& name) {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        std::string path = std::string(runtime) + "/" + name;
        if (g_mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && is_real_folder(path))) {
            return IconFolder{std::move(path)};
        }
    }
    std::string pattern = std::string(g_get_tmp_dir()) + "/" + name + "-XXXXXX";
    if (g_mkdtemp(pattern.data()) == nullptr) {
        return base::fail("cannot create a folder for the tray icon: " + std::string(std::strerror(errno)));
    }
    return IconFolder{std::move(pattern)};
}

void ellipse(cairo_t* cr, double x, double y, double rx, double ry) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, rx, ry);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_restore(cr);
}

// A paw print: one pad and four toes in a warm orange, outlined in brown so it
// stands out on light and dark panels alike.
void draw_paw(cairo_t* cr) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    ellipse(cr, 32, 43, 16, 13);
    ellipse(cr, 13, 26, 6.5, 8);
    ellipse(cr, 25, 14, 6.5, 8.5);
    ellipse(cr, 39, 14, 6.5, 8.5);
    ellipse(cr, 51, 26, 6.5, 8);
    cairo_set_source_rgb(cr, 0.95, 0.56, 0.20);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.42, 0.20, 0.07);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
}

base::Status write_icon(const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, icon_size, icon_size);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return base::fail("cannot draw the tray icon");
    }
    cairo_t* cr = cairo_create(surface);
    draw_paw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, icon_size, icon_size);
    cairo_surface_destroy(surface);
    if (pixbuf == nullptr) return base::fail("cannot draw the tray icon");

    // Written beside and renamed, so a panel never loads half a picture.
    const std::string partial = path + ".partial";
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, partial.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = "cannot write the tray icon";
        if (error != nullptr) {
            text += ": ";
            text += error->message;
            g_error_free(error);
        }
        g_remove(partial.c_str());
        return base::fail(std::move(text));
    }
    if (g_rename(partial.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        g_remove(partial.c_str());
        return base::fail("cannot write the tray icon: " + reason);
    }
    return base::ok();
}

// ---- menu ------------------------------------------------------------------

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

gulong connect_choice(GtkWidget* widget, const char* signal, const std::shared_ptr<const TrayHandlers>& handlers,
                      const std::string& id) {
    return g_signal_connect_data(widget, signal, callback(on_choice), new Choice{handlers, id}, free_choice,
                                 static_cast<GConnectFlags>(0));
}

GtkWidget* build_menu(const std::vector<TrayMenuItem>& items, const std::shared_ptr<const TrayHandlers>& handlers);

GtkWidget* build_item(const TrayMenuItem& item, const std::shared_ptr<const TrayHandlers>& handlers) {
    GtkWidget* widget = nullptr;
    if (!item.submenu.empty()) {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_menu_item_set_submenu(as<GtkMenuItem>(widget), build_menu(item.submenu, handlers));
    } else if (item.checked.has_value()) {
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        // The tick follows the model; only a click from the user is a choice.
        const gulong handler = connect_choice(widget, "toggled", handlers, item.id);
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

GtkWidget* first_item(GtkWidget* menu) {
    GList* children = gtk_container_get_children(as<GtkContainer>(menu));
    GtkWidget* first = children != nullptr ? static_cast<GtkWidget*>(children->data) : nullptr;
    g_list_free(children);
    return first;
}

// ---- tray ------------------------------------------------------------------

class GtkTray final : public NativeTray {
public:
    GtkTray(AppIndicator* indicator, std::string icon_folder, std::string icon_path, std::string icon_name,
            std::shared_ptr<const TrayHandlers> handlers)
        : indicator_(indicator),
          icon_folder_(std::move(icon_folder)),
          icon_path_(std::move(icon_path)),
          icon_name_(std::move(icon_name)),
          handlers_(std::move(handlers)) {}

    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    ~GtkTray() override {
        // Dropping the indicator takes the item off the bus and releases its hold on the menu.
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
        drop_menu(menu_);
        g_remove(icon_path_.c_str());
        g_rmdir(icon_folder_.c_str());
    }

    base::Status set_menu(std::vector<TrayMenuItem> menu) override {
        GtkWidget* built = build_menu(menu, handlers_);
        g_object_ref_sink(built);
        gtk_widget_show_all(built);
        // StatusNotifierItem hosts open the menu on a click and report no left click
        // at all; the middle click is the one direct action, and it takes the first item.
        // The library searches the installed menu for the target and trips over a widget
        // from another menu, so the old target is cleared before the swap and the new
        // one set after it.
        app_indicator_set_secondary_activate_target(indicator_, nullptr);
        app_indicator_set_menu(indicator_, as<GtkMenu>(built));
        app_indicator_set_secondary_activate_target(indicator_, first_item(built));
        drop_menu(std::exchange(menu_, built));
        return base::ok();
    }

    base::Status set_tooltip(const std::string& tooltip) override {
        app_indicator_set_title(indicator_, tooltip.c_str());
        app_indicator_set_icon_full(indicator_, icon_name_.c_str(), tooltip.c_str());
        return base::ok();
    }

private:
    static void drop_menu(GtkWidget* menu) {
        if (menu == nullptr) return;
        gtk_widget_destroy(menu);
        g_object_unref(menu);
    }

    AppIndicator* indicator_;
    GtkWidget* menu_ = nullptr;
    std::string icon_folder_;
    std::string icon_path_;
    std::string icon_name_;
    std::shared_ptr<const TrayHandlers> handlers_;
};

}  // namespace

base::Result<std::shared_ptr<NativeTray>> create_gtk_tray(const TrayDescription& description, TrayHandlers handlers) {
    const std::string name = file_name_for(description.id);
    auto folder = make_icon_folder(name);
    if (!folder) return base::fail(std::move(folder.error()));
    const std::string icon_name = name + "-tray";
    const std::string icon_path = folder->path + "/" + icon_name + ".png";
    if (auto written = write_icon(icon_path); !written) {
        g_rmdir(folder->path.c_str());
        return base::fail(std::move(written.error()));
    }

    const std::string id = description.id.empty() ? name : description.id;
    AppIndicator* indicator = app_indicator_new(id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) {
        g_remove(icon_path.c_str());
        g_rmdir(folder->path.c_str());
        return base::fail("cannot create the tray indicator");
    }
    app_indicator_set_icon_theme_path(indicator, folder->path.c_str());

    // AppIndicator reports no clicks on the icon itself, so handlers.on_icon stays unused here.
    auto tray = std::make_shared<GtkTray>(indicator, folder->path, icon_path, icon_name,
                                          std::make_shared<const TrayHandlers>(std::move(handlers)));
    if (auto titled = tray->set_tooltip(description.tooltip); !titled) return base::fail(std::move(titled.error()));
    if (auto filled = tray->set_menu(description.menu); !filled) return base::fail(std::move(filled.error()));
    // Without a StatusNotifierItem host the library falls back to an old-style tray icon on its own.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::shared_ptr<NativeTray>(std::move(tray));
}

}  // namespace shell::gtk
