#pragma once
// The main window: the pet's home and the account. Created hidden by the shell and
// never destroyed: presenting it brings it up and tells every page which
// presentation this is, closing it only hides it, and its page zooms with the
// window's size so that large windows are not a small page in a sea of space.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/window.hpp"

namespace shell {
class App;
}

namespace main_window {

inline constexpr const char* kMainWindowPresentedEvent = "app://main-window-presented";
inline constexpr const char* kSkillReadyReminderDismissedEvent = "skills://ready-reminder-dismissed";
inline constexpr const char* kMainWindowNotFound = "main window not found";

// Asks the main page to open a skill's detail view.
struct SkillDetailTarget {
    std::string pet_id;
    std::string skill_id;
};

// Asks the main page to open a skill lesson that was announced as ready.
struct SkillLearningTarget {
    std::string pet_id;
    std::string skill_id;
    std::string start_operation_id;
};

// The zoom last applied to the main page. Owned by the window's event handler.
struct PageZoomState {
    bool applied = false;
    double zoom = 1.0;
};
using PageZoom = base::Guarded<PageZoomState>;

// The id of the latest presentation attempt; 0 before the first. Ids are unique
// for the life of the process, whichever thread presents.
std::uint64_t main_window_presentation_id();

// {"presentationId", "skillDetailTarget", "skillLearningTarget"}, targets null when absent.
base::Json main_window_presentation(std::uint64_t presentation_id, const std::optional<SkillLearningTarget>& learning,
                                    const std::optional<SkillDetailTarget>& detail);

// Start-up: restores the saved position, applies the page zoom and installs the
// event handler. Does nothing without a main window; a failed restore is logged.
base::Status restore_main_window(shell::App& app);

// Every request to bring the main window up comes here. While the assistant
// tutorial holds the screen at its last step, its own window is brought up
// instead; a tutorial run at any other step is interrupted first.
base::Status show_main_window(const shell::App& app, std::optional<SkillLearningTarget> learning = std::nullopt,
                              std::optional<SkillDetailTarget> detail = std::nullopt);

// The presentation proper: un-minimise, show, refresh the tray, focus, let a window
// that just came up settle where the desktop puts it (or make a pending restore), then
// announce it to every page and clear the pet's skill reminder.
base::Status emit_main_window_presented(const shell::App& app,
                                        std::optional<SkillLearningTarget> learning = std::nullopt,
                                        std::optional<SkillDetailTarget> detail = std::nullopt);

base::Status hide_main_window(const shell::App& app);

// The commands that bring the main window up on a page's request.
// Only the main page learns which presentation it is showing.
base::Result<base::Json> get_main_window_presentation_id(const shell::Window& caller);
base::Status open_skill_learning_panel(const shell::App& app, std::string pet_id, std::string skill_id);
base::Status open_skill_lesson_from_reminder(const shell::App& app, std::string pet_id, std::string skill_id,
                                             std::string start_operation_id);

// The page zoom for a physical inner size at `scale`: never below 1.0, growing with
// the tighter of the two ratios to a 1280 x 832 logical page. Unusable inputs and a
// change under 0.0001 leave the page as it is; a failed zoom is logged and retried
// at the next event.
void set_main_window_zoom(const shell::Window& window, std::uint32_t width, std::uint32_t height, double scale,
                          PageZoom& zoom);

// What the main window does with each of its events.
shell::WindowEventHandler main_window_event_handler(const shell::App& app, std::shared_ptr<PageZoom> zoom);

}  // namespace main_window
