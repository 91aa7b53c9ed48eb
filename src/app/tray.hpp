#pragma once
// The tray icon: the way back to the program while its windows are hidden. Its menu
// opens and closes the main and Ask windows, shows and hides the pet, sets the pet's
// display size and exits; its texts and ticks follow the settings and the windows.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "shell/tray.hpp"

namespace shell {
class App;
}

namespace app {

inline constexpr std::string_view kTrayId = "velmo-pane";

// The display sizes the menu offers, in menu order, as percentages.
inline constexpr std::array<std::uint16_t, 7> kPetScalePercents = {25, 50, 75, 100, 125, 150, 180};

// Where the tray keeps its reach into the menu: the menu as the shell shows it and, per
// item, the id of the item it reaches. Each sits behind its own lock so that a failure
// while one is changed leaves the rest of the menu working. Managed on the application
// by `build_tray`; every change of the menu happens on the main thread.
struct TrayHandles {
    base::Guarded<std::optional<std::vector<shell::TrayMenuItem>>> menu;
    base::Guarded<std::optional<std::string>> open_app_item;
    base::Guarded<std::optional<std::string>> ask_item;
    base::Guarded<std::optional<std::string>> toggle_item;
    base::Guarded<std::optional<std::string>> quit_item;
    base::Guarded<std::optional<std::string>> scale_submenu;
    // (percentage, item id) for every display size.
    base::Guarded<std::vector<std::pair<std::uint16_t, std::string>>> scale_items;
    // Whether the menu on screen holds the Ask item. Written on the main thread as the
    // menu is built or the item added or removed; atomic, so that it can be read from
    // any thread without taking the menu's lock.
    std::atomic<bool> ask_item_present{false};
};

// Builds the menu from the current settings and windows and creates the tray icon.
// Fails with the shell's error when the icon cannot be created.
base::Status build_tray(shell::App& app);

// Brings texts and ticks in line with the settings and the windows. Callable from any
// thread (the work moves to the main thread); never fails. The Ask item's presence is
// left to `sync_tray_ask_item`.
void refresh_tray(const shell::App& app);

// Keeps the Ask item in step with the Ask feature: its text follows the Ask window's
// visibility, and it is inserted second or removed when `ask_available` differs from
// `TrayHandles::ask_item_present`. On the main thread answers the failure; from any other
// thread the work is queued there, a failure is logged and the answer is ok.
base::Status sync_tray_ask_item(const shell::App& app);

// The percentage of a display size item id ("pet_scale_150" -> 150); nothing for any id
// that is not one of the offered sizes.
std::optional<std::uint16_t> parse_pet_scale_menu_id(std::string_view id);

// The percentage the menu ticks for a stored pet scale: 100 when not finite, otherwise
// the scale limited to the pet scale range (core/pet_scale.hpp), times 100, rounded
// half away from zero.
std::uint16_t pet_scale_percent(double pet_scale);

// One menu choice; runs as a task of its own on the runtime.
void handle_tray_menu_event(shell::App app, const std::string& item_id);

// The tray's handles, or nothing before `build_tray` ran.
std::shared_ptr<TrayHandles> tray_handles(const shell::App& app);

}  // namespace app
