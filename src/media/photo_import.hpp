#pragma once
// Photos the user adds to an account pet: copied into the pet's source-photos
// folder under names of our own (never over a stored photo), listed in the
// pet's override, at most eight per pet.
#include "base/json.hpp"
#include "base/result.hpp"

#include <optional>
#include <string>
#include <vector>

namespace shell {
class App;
}

namespace media {

inline constexpr std::size_t kMaxPetPhotos = 8;

// `server_id` (trimmed; empty or absent means the account's current pet) names
// the pet. Copies the first photos that still fit, appends their stored paths
// to the pet's sourcePhotoPaths, drops its photo identity result (it was made
// from the old photos) and answers the settings snapshot. An empty `paths`
// answers the snapshot without looking at anything else. When the cache
// cannot be updated, the copies made are removed again.
base::Result<base::Json> import_pet_photos(const shell::App& app, const std::vector<std::string>& paths,
                                           const std::optional<std::string>& server_id);

}  // namespace media
