#pragma once
// A wellness break in the fullscreen overlay. The page opens it (show), says its page
// is ready (release), asks for it on screen (present: the pet retires, the overlay
// shows without focus) and reports its first frame (acknowledge: the 90-second end
// timer starts). Two 15-second timeouts close a break whose page stops answering.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace shell {
class App;
}

namespace presentations {

enum class WellnessTimeoutPhase { Preparation, VisibleFrame };

inline constexpr std::uint64_t kWellnessTimeoutSeconds = 15;
inline constexpr std::uint64_t kWellnessEndSeconds = 90;

// Trimmed, cut to 120 characters; the default when nothing is left.
std::string normalize_wellness_text(std::string_view text, std::string_view fallback);

base::Result<std::uint64_t> show_wellness(const shell::App& app, const std::string& event_id,
                                          const std::string& pet_id, const std::string& title,
                                          const std::string& description, const std::vector<std::string>& video_paths);
base::Result<base::Json> release_wellness_presentation(const shell::App& app, std::uint64_t generation);
base::Result<std::string> present_wellness(const shell::App& app, std::uint64_t generation);
base::Result<std::string> acknowledge_wellness_visible_frame(const shell::App& app, std::uint64_t generation);

// A timeout woke: closes the break when its step is still pending. Main thread.
void handle_wellness_timeout(shell::App& app, std::uint64_t generation, WellnessTimeoutPhase phase);

// The "videoPaths" argument: an array of strings.
base::Result<std::vector<std::string>> read_video_paths(const base::Json& value);

}  // namespace presentations
