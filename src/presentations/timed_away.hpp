#pragma once
// Timed-away Skills: the pet leaves the desktop for a set number of seconds on behalf
// of one Skill execution request. At most one request owns the pet window; a skill
// tutorial may suspend it while it borrows the pet. Locks: owner before suspended;
// neither is held across a window operation, a visibility restore or an emission.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "runtime/clock.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace presentations {

struct TimedAwaySkillSlot {
    base::Guarded<std::optional<std::string>> owner_request_id;
    base::Guarded<std::optional<std::string>> suspended_request_id;
    // When the request that sent the pet away brings it back, for the user to read.
    base::Guarded<std::optional<std::pair<std::string, runtime::WallTime>>> return_time;
};

// Told to the main window whenever the pet leaves on a timed-away Skill or is back:
// {"returnsAt": milliseconds since 1970 (UTC), or null while the pet is not away}.
inline constexpr std::string_view kPetAwayEvent = "skills://pet-away";

inline constexpr std::uint64_t kMaxAwaySeconds = 86'400;

// The slot of the app (managed state), created on first use.
TimedAwaySkillSlot& timed_away_slot(const shell::App& app);
// While a timed-away Skill keeps the pet off the desktop (not lent to a lesson): when it
// brings the pet back. Nothing otherwise, or when a lock is poisoned.
std::optional<runtime::WallTime> timed_away_return_time(const shell::App& app);
// Tells the main window and the tray whether the pet is away, and until when.
void announce_pet_away(const shell::App& app);

// The trimmed text when the rest is a UUID in one of its four text forms.
base::Result<std::string> parse_skill_request_id(std::string_view text);
// Releases `id` from the suspended field (and the owner when it is the same) or the
// owner field; true when something was released.
base::Result<bool> release_timed_away_slot(TimedAwaySkillSlot& slot, const std::string& id);

// Command bodies (the pet window only).
base::Result<base::Json> begin_pet_skill_away(const shell::App& app, const shell::Window& caller,
                                              const std::string& request_id, std::uint64_t away_seconds);
base::Result<base::Json> cancel_pet_skill_away(const shell::App& app, const shell::Window& caller,
                                               const std::string& request_id);
base::Result<base::Json> restore_pet_after_skill_away(const shell::App& app, const shell::Window& caller,
                                                      const std::string& request_id);

}  // namespace presentations
