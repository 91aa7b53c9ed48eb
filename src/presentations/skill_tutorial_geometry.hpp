#pragma once
// The pet window's tutorial geometry: switching it open for one lesson (the held
// scale and the input region follow), placing the pet next to the Skill button,
// and closing it again once the pet window is free, retrying on the runtime clock.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/geometry.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace presentations {

// The first pause of the close retries, their longest pause and how long they go on.
inline constexpr int kTutorialCloseFirstDelayMs = 100;
inline constexpr int kTutorialCloseMaxDelayMs = 5000;
inline constexpr int kTutorialCloseDeadlineMs = 65000;

// Told to the main page when a lesson's geometry closes, with {"correlationId"}: the
// lesson is over on the pet, whatever ended it.
inline constexpr std::string_view kSkillLessonClosedEvent = "skills://lesson-closed";

// Opens the tutorial geometry for `correlation_id`, or closes it: without an id
// whatever is open, with one only that lesson's (false when another is open). A
// lesson that closes tells the main page, and gives the main window back when it
// had stepped aside for the lesson and is still away.
// Main thread only.
base::Result<bool> apply_pet_tutorial_geometry(const shell::App& app, bool open,
                                               const std::optional<std::string>& correlation_id);

// Moves the pet onto `target` (its work area and scale), with the stage centred on
// `stage_centre` when one is given; false when the pet already stands right. The
// place is lent to the lesson `correlation_id`, which gives it back when it ends
// (its geometry closes, its release finds no geometry open, or it fails).
// Main thread only.
base::Result<bool> place_pet_for_skill_tutorial(const shell::App& app, const shell::Window& pet,
                                                const shell::Monitor& target,
                                                std::optional<shell::PhysicalPosition> stage_centre,
                                                const std::string& correlation_id);

// The stage's side in logical pixels for the settings' pet scale.
double tutorial_stage_size(double pet_scale);

// The stage corner after the lesson's frame box (the stage with room above it) is
// pulled into `work_area`; `m` is the monitor's scale, at least 1.
shell::PhysicalPosition keep_tutorial_frame_in(shell::PhysicalPosition stage_corner, double stage_size, double m,
                                               const shell::PhysicalRect& work_area);

}  // namespace presentations
