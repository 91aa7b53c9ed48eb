#pragma once
// Throwing away a cached pet asset that failed to play, so that it is
// downloaded again: its files, its manifest entry and its listed paths go,
// and the slot is marked for repair until a download of it completes.
#include "base/json.hpp"
#include "base/result.hpp"

#include <string>

namespace shell {
class App;
}

namespace media {

// `reason` must be exactly "media_error". Answers the settings snapshot.
base::Result<base::Json> invalidate_cached_pet_asset(const shell::App& app, const std::string& pet_id,
                                                     const std::string& kind, const std::string& slot,
                                                     const std::string& reason);

}  // namespace media
