#pragma once
// Presenting a Skill's tutorial on the desktop pet next to the main window's Skill
// button, the follow-ups that take an unanswered or stale hint away, and handing
// the desktop over to the pet once its page confirmed the hint.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/geometry.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace presentations {

inline constexpr const char* kSkillTutorialVersion = "1.5.0";
inline constexpr int kUnacknowledgedFollowupMs = 17000;
inline constexpr int kFinalFollowupMs = 125000;
inline constexpr int kHandoffWaitMs = 1000;
inline constexpr int kHandoffPollMs = 16;

// Where the page measured the Skill button, in CSS pixels of its viewport.
struct SkillTutorialAnchor {
    double client_x = 0;
    double client_y = 0;
    double viewport_width = 0;
    double viewport_height = 0;
    std::optional<std::uint64_t> main_presentation_id;
};

// An object with the five keys, or an array of the five values in order.
base::Result<SkillTutorialAnchor> read_skill_tutorial_anchor(const base::Json& value);

struct DesktopPoint {
    double x = 0;
    double y = 0;
};

// The button's desktop point from its share of the viewport laid over the client
// area at `inner_origin` / `inner_size`, divided by `scale`.
base::Result<DesktopPoint> validate_skill_tutorial_anchor(const SkillTutorialAnchor& anchor,
                                                          shell::PhysicalPosition inner_origin,
                                                          shell::PhysicalSize inner_size, double scale);

struct SkillTutorialTargetDisplay {
    shell::Monitor monitor;
    std::optional<shell::PhysicalPosition> button_point;
};

// The first monitor (full bounds, right and bottom edges excluded) holding the point.
std::optional<SkillTutorialTargetDisplay> find_monitor_containing_point(const std::vector<shell::Monitor>& monitors,
                                                                        DesktopPoint point);

// Whether the skill id is one with a tutorial.
bool is_skill_tutorial_id(const std::string& skill_id);

using PresentationDone = std::function<void(base::Result<base::Json>)>;
using HandoffDone = std::function<void(base::Result<bool>)>;

// Presents the tutorial; `done` gets the presentation sent to the pet window. The
// steps run on the main thread one turn at a time, one request after the other; a
// request that a newer one overtook answers "skill tutorial presentation is no
// longer current" at its next step and gives back what it took.
void present_skill_tutorial(const shell::App& app, const shell::Window& caller, std::string pet_id,
                            std::string skill_id, std::string correlation_id, std::optional<bool> show_hint,
                            std::optional<SkillTutorialAnchor> anchor, PresentationDone done);

// Waits up to a second for the pet window, then hides the main window once for an
// acknowledged lesson that is still the current one.
void finish_skill_tutorial_handoff(const shell::App& app, const shell::Window& caller, std::string correlation_id,
                                   std::string pet_id, HandoffDone done);

// Gives the pet window back for good when the lesson succeeded: the suspended
// timed-away skill stays cancelled.
void forget_suspended_timed_away_request(const shell::App& app, const std::optional<std::string>& request_id);

// The 17 s (unacknowledged) and 125 s (any) releases of the lesson's hint.
void schedule_skill_tutorial_followups(const shell::App& app, const std::string& correlation_id);

}  // namespace presentations
