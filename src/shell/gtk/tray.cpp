#include "shell/gtk/tray.hpp"

#include <gtk/gtk.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "shell/gtk/gobject_cast.hpp"
#include "shell/gtk/status_icon_tray.hpp"
#include "shell/gtk/status_notifier_item.hpp"
#include "shell/gtk/tray_dbus_menu.hpp"
#include "shell/gtk/tray_gtk_menu.hpp"
#include "shell/gtk/tray_icon_image.hpp"

namespace shell::gtk {
namespace {

// Hosts pick the pixmap closest to their panel's size.
constexpr std::array<int, 5> kPixmapSizes = {16, 22, 32, 48, 64};
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";

class GtkTray final : public NativeTray {
public:
    GtkTray(const TrayDescription& description, std::shared_ptr<const TrayHandlers> handlers)
        : id_(description.id), title_(description.tooltip), items_(description.menu), handlers_(std::move(handlers)) {}

    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    ~GtkTray() override {
        // The item goes first so no host call arrives while the rest is taken down.
        item_.reset();
        menu_.reset();
        status_icon_.reset();
        drop_tray_gtk_menu(context_menu_);
    }

    // The item announces its host state once it knows it; until then nothing shows,
    // so a desktop never sees two icons. Without a session bus the status icon is all.
    void start(const std::shared_ptr<GtkTray>& self) {
        std::vector<ArgbIcon> icons;
        for (int size : kPixmapSizes) {
            if (auto icon = draw_tray_argb(size)) icons.push_back(std::move(*icon));
        }
        StatusNotifierItemOptions options{id_, title_, std::move(icons), kMenuPath};
        std::weak_ptr<GtkTray> weak = self;
        StatusNotifierCallbacks callbacks;
        callbacks.on_activate = [weak] {
            if (auto tray = weak.lock(); tray && tray->handlers_->on_icon) {
                tray->handlers_->on_icon(TrayIconEventKind::LeftClick);
            }
        };
        // The middle click takes the first item of the menu, as it always has.
        callbacks.on_secondary_activate = [weak] {
            auto tray = weak.lock();
            if (!tray || tray->items_.empty() || !tray->handlers_->on_menu) return;
            const auto& first = tray->items_.front();
            if (first.enabled && first.submenu.empty()) tray->handlers_->on_menu(first.id);
        };
        callbacks.on_context_menu = [weak](int x, int y) {
            if (auto tray = weak.lock()) tray->pop_up_menu(x, y);
        };
        callbacks.on_host_change = [weak](bool shown) {
            if (auto tray = weak.lock()) tray->use_status_icon(!shown);
        };
        // Hosts ask for the menu only after they learn of the item, which takes a turn
        // of the main loop, so it is exported in time.
        callbacks.on_exported = [weak] {
            auto tray = weak.lock();
            if (!tray || tray->menu_) return;
            tray->menu_ = std::make_unique<TrayDbusMenu>(kMenuPath, tray->handlers_);
            tray->menu_->set_items(tray->items_);
        };
        callbacks.on_unavailable = [weak](const std::string& why) {
            auto tray = weak.lock();
            if (!tray) return;
            base::log_line("tray", why + "; showing the status icon");
            tray->item_.reset();
            tray->use_status_icon(true);
        };
        item_ = StatusNotifierItem::create(std::move(options), std::move(callbacks));
    }

    base::Status set_menu(std::vector<TrayMenuItem> menu) override {
        // The same menu again changes nothing: rebuilt, its items would be numbered anew
        // under a panel showing them, and a click there would find no item.
        if (menu == items_) return base::ok();
        items_ = std::move(menu);
        if (menu_) menu_->set_items(items_);
        if (status_icon_) status_icon_->set_items(items_);
        return base::ok();
    }

    base::Status set_tooltip(const std::string& tooltip) override {
        title_ = tooltip;
        if (item_) item_->set_title(title_);
        if (status_icon_) status_icon_->set_title(title_);
        return base::ok();
    }

private:
    void use_status_icon(bool wanted) {
        if (wanted && !status_icon_) {
            auto created = StatusIconTray::create(title_, handlers_);
            if (!created) {
                base::log_line("tray", created.error());
                return;
            }
            status_icon_ = std::move(*created);
            status_icon_->set_items(items_);
        }
        if (status_icon_) status_icon_->set_visible(wanted);
    }

    // For hosts that ask the item to show its own menu, at a point on the screen. The
    // request comes over the bus, not from an input event, so the menu is placed by the
    // point the host gave rather than by the pointer.
    void pop_up_menu(int x, int y) {
        GdkWindow* root = gdk_get_default_root_window();
        if (root == nullptr) return;
        drop_tray_gtk_menu(std::exchange(context_menu_, build_tray_gtk_menu(items_, handlers_)));
        const GdkRectangle point{x, y, 1, 1};
        gtk_menu_popup_at_rect(as<GtkMenu>(context_menu_), root, &point, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, nullptr);
    }

    std::string id_;
    std::string title_;
    std::vector<TrayMenuItem> items_;
    std::shared_ptr<const TrayHandlers> handlers_;
    std::unique_ptr<TrayDbusMenu> menu_;
    std::unique_ptr<StatusNotifierItem> item_;
    std::unique_ptr<StatusIconTray> status_icon_;
    GtkWidget* context_menu_ = nullptr;
};

}  // namespace

base::Result<std::shared_ptr<NativeTray>> create_gtk_tray(const TrayDescription& description, TrayHandlers handlers) {
    TrayDescription named = description;
    if (named.id.empty()) named.id = "tray";
    auto tray = std::make_shared<GtkTray>(named, std::make_shared<const TrayHandlers>(std::move(handlers)));
    tray->start(tray);
    return std::shared_ptr<NativeTray>(std::move(tray));
}

}  // namespace shell::gtk
