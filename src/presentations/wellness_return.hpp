#pragma once
// The end of a break and the pet's return. An unseen break ends at once (overlay
// hidden, pet back); a seen one first leaves: the overlay stays up while the pet
// comes back directly below it, then the overlay goes, by the page's restore or by
// the fallback six seconds after the hide.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace shell {
class App;
}

namespace presentations {

inline constexpr std::uint64_t kWellnessFallbackSeconds = 6;
inline constexpr std::uint64_t kWellnessRestorePauseMs = 50;

// Before a new presentation opens: a closed one that still holds the retired pet (a
// seen break still leaving, or a return that failed) gives the pet back first, so
// the opening never leaves it hidden. Main thread; takes the overlay writer itself.
base::Status give_back_retired_pet(const shell::App& app);

base::Result<std::string> hide_wellness(const shell::App& app, std::uint64_t generation);
base::Result<base::Json> prepare_pet_return_after_wellness(const shell::App& app, std::uint64_t generation);

using RestoreDone = std::function<void(base::Result<bool>)>;
// The restore command: false when no seen break of that generation (the current one
// when none is given) is leaving. Works in main-thread steps; `done` is called once.
void restore_pet_after_wellness(const shell::App& app, std::optional<std::uint64_t> generation, RestoreDone done);
// The restore itself for a generation, also run by the fallback.
void restore_pet_after_wellness_task(const shell::App& app, std::uint64_t generation, RestoreDone done);

}  // namespace presentations
