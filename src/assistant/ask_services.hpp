#pragma once
// What the Ask window and the assistant tutorial need of the features that use
// them in turn (the main window, the reminders) and of the tray, and the state they
// keep between calls. The pet window and the pets are called directly; these
// others include this folder themselves, so they are reached through the services
// the composition root installs, and every service left empty keeps a built-in
// answer.
#include <atomic>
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

struct AskServices {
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
    // The current Ask presentation; 0 while none was issued in this run. Issued on the
    // main thread as the Ask window is presented, read by commands on any thread:
    // atomic, as it is a number with nothing else to keep in step.
    std::atomic<std::uint64_t> presentation_counter{0};
};

// The Ask state of the application, made on first use.
std::shared_ptr<AskState> ask_state(const shell::App& app);

// Installs the services; the ones left empty keep their built-in answers.
void set_ask_services(const shell::App& app, AskServices services);
// The installed services with every gap filled by the built-in answer.
AskServices ask_services(const shell::App& app);

inline constexpr const char* kAskExpandPoisoned = "Ask expand state poisoned";

}  // namespace assistant
