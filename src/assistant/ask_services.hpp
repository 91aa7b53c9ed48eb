#pragma once
// What the Ask window and the assistant tutorial need of the rest of the desktop
// (the pet window, the main window, the tray, the reminders), and the state they
// keep between calls. The other features are reached through these functions so
// that this folder depends on none of them: the composition root installs the real
// services, and every service left empty keeps a built-in answer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "shell/geometry.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace assistant {

// Whether the pet is on screen and ready, and whether the Ask window is shown.
struct DesktopWindowVisibility {
    bool pet_ready = false;
    bool ask_visible = false;
};

// The pet window's logical layout: the window and the square stage inside it.
struct PetStageLayout {
    double width = 0;
    double height = 0;
    double stage_left = 0;
    double stage_top = 0;
    double stage_side = 0;
};

struct AskServices {
    std::function<base::Result<DesktopWindowVisibility>(const shell::App&)> desktop_window_visibility;
    std::function<base::Result<PetStageLayout>(const shell::App&)> pet_window_layout;
    // The display that shows the pet; nothing when there is none.
    std::function<base::Result<std::optional<shell::Monitor>>(const shell::App&, const shell::Window& pet)>
        select_display_from_pet_geometry;
    // A stage point pulled onto a monitor for a stage of `side` logical pixels; nothing
    // when it lands on none.
    std::function<base::Result<std::optional<shell::PhysicalPosition>>(const shell::App&, shell::PhysicalPosition,
                                                                       double side)>
        clamp_window_to_monitor;
    // The pet window's outer position for a stage point.
    std::function<base::Result<shell::PhysicalPosition>(const shell::App&, shell::PhysicalPosition, double pet_scale)>
        place_pet_window_on_monitors;
    std::function<base::Status(const shell::App&, shell::PhysicalPosition stage_point)> persist_pet_window_position;
    std::function<bool(const shell::App&)> is_pet_display_recovery_active;
    std::function<base::Result<std::string>(const shell::App&)> current_active_pet_id;
    std::function<base::Status(const shell::App&)> sync_pet_window_visibility;
    std::function<base::Status(const shell::App&)> hide_main_window;
    // Shows and focuses Main and announces the presentation.
    std::function<base::Status(const shell::App&)> present_main_window;
    // The tray's Ask item: its text and whether the menu holds it.
    std::function<base::Status(const shell::App&)> sync_tray_ask_item;
    std::function<void(const shell::App&)> restart_reminder_schedule;
    // After a tutorial run: the reminder window refresh and the reminder timing event.
    std::function<void(const shell::App&)> refresh_reminders_after_tutorial;
};

// Where a presentation put the panel beside the pet, in physical pixels.
struct AskPetPlacement {
    std::int32_t stage_x = 0;
    std::int32_t stage_y = 0;
    std::int64_t ask_right = 0;
    std::int64_t ask_bottom = 0;
    bool operator==(const AskPetPlacement&) const = default;
};

// The panel stretched over its monitor, with the frame it had before (physical pixels).
struct AskExpandState {
    bool expanded = false;
    std::int32_t saved_x = 0;
    std::int32_t saved_y = 0;
    std::uint32_t saved_width = 0;
    std::uint32_t saved_height = 0;
};

struct AskState {
    base::Guarded<AskServices> services;
    base::Guarded<std::optional<AskPetPlacement>> pet_placement;
    base::Guarded<AskExpandState> expand;
};

// The Ask state of the application, made on first use.
std::shared_ptr<AskState> ask_state(const shell::App& app);

// Installs the services; the ones left empty keep their built-in answers.
void set_ask_services(const shell::App& app, AskServices services);
// The installed services with every gap filled by the built-in answer.
AskServices ask_services(const shell::App& app);

inline constexpr const char* kAskExpandPoisoned = "Ask expand state poisoned";

}  // namespace assistant
