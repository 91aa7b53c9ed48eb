#pragma once
// The tray icon and its menu, as a model that the backends render.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace shell {

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    // Check items carry a tick; plain items leave `checked` empty.
    std::optional<bool> checked;
    // A non-empty list makes the item a submenu.
    std::vector<TrayMenuItem> submenu;

    bool operator==(const TrayMenuItem&) const = default;
};

struct TrayDescription {
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
};

// A click is a button coming up over the icon; a press is it going down.
enum class TrayIconEventKind { LeftClick, DoubleClick, RightClick, MiddleClick, LeftPress, RightPress, MiddlePress };

struct TrayHandlers {
    // A menu item was chosen, by its id.
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(TrayIconEventKind)> on_icon;
};

// What a backend implements for the tray. Calls come on the main thread.
class NativeTray {
public:
    virtual ~NativeTray() = default;
    // Replaces the whole menu model.
    virtual base::Status set_menu(std::vector<TrayMenuItem> menu) = 0;
    virtual base::Status set_tooltip(const std::string& tooltip) = 0;
};

}  // namespace shell
