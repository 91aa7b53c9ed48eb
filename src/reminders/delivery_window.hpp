#pragma once
// The reminder window: a small window at the top right of the screen that shows
// the active account's shown group (or the reminder tutorial's practice reminder),
// with the pet peeking in when it is free. This module builds what the window
// shows, refreshes, shows, creates and hides the window on the main thread, and
// answers the page's presentation commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/window.hpp"

namespace shell {
class App;
}

namespace reminders {

struct ReminderStore;

inline constexpr const char* kReminderWindowLabel = "reminder";
inline constexpr const char* kDeliveryChangedEvent = "reminder://delivery-changed";
inline constexpr double kReminderWindowWidth = 374;
inline constexpr double kReminderMaxContentHeight = 398;

struct ReminderPetArtwork {
    std::string key;     // "video:" + source
    std::string source;  // the clip's local path
};

// Which pet clip may be offered and whether the pet is free to leave the desktop.
struct ReminderArtworkCandidate {
    std::optional<std::string> pet_id;
    std::optional<ReminderPetArtwork> pet_artwork;
    bool pet_available = false;
    bool desktop_pet_hidden = false;
    bool ask_presented = false;
    bool reminder_artwork_shown = false;
    bool reminder_pet_present = false;
};

// The first path whose stem is "42-skill-dialog-peek-front-blink" and whose
// extension is exactly "webm", when the file exists.
std::optional<ReminderPetArtwork> reminder_pet_artwork(const std::vector<std::string>& paths);

// The pet is free when it stands on the desktop (or is already with the Ask or the
// reminder window) and nothing else holds it: the fullscreen overlay, the assistant
// tutorial, a pet moving in, the skill tutorial's input region or a timed-away skill.
ReminderArtworkCandidate reminder_artwork_candidate(const shell::App& app);

// The presentation of the shown group or of the delivered practice reminder; none
// without an active account or without anything to show.
std::optional<base::Json> reminder_delivery_view(const ReminderStore& store, const ReminderArtworkCandidate& candidate);

// The window labelled "reminder": the existing one, or a new hidden one placed at
// the top right of the screen.
base::Result<shell::Window> create_reminder_window(const shell::App& app);

// Moves and sizes the window to the top right of the screen; without a height the
// window keeps its logical content height.
base::Status place_reminder_window(const shell::App& app, const shell::Window& window, std::optional<double> height);

// Posts a refresh of the reminder window to the main thread.
void schedule_reminder_window_refresh(const shell::App& app);
// Main thread: announces the presentation and shows, creates or hides the window.
void refresh_reminder_window(const shell::App& app);

// ---- Commands ------------------------------------------------------------------------

base::Status resize_reminder_window(const shell::App& app, const std::string& caller, double height);
base::Result<base::Json> get_reminder_delivery_presentation(const shell::App& app, const std::string& caller);
base::Result<base::Json> refresh_reminder_delivery_presentation(const shell::App& app, const std::string& caller);
base::Status set_reminder_pet_presence(const shell::App& app, const shell::Window& caller, const std::string& account_id,
                                       std::uint64_t account_epoch, bool visible);
base::Status mark_reminder_pet_artwork_ready(const shell::App& app, const std::string& caller, const std::string& artwork_key);

}  // namespace reminders
