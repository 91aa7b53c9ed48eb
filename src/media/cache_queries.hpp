#pragma once
// The read-only questions pages ask of the pet media cache before they play
// something: is each asset ready at the version needed, which pet media was
// replaced since, and which generated files a pet is known to have.
#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace core {
struct AppState;
}

namespace shell {
class App;
}

namespace media {

struct MediaCacheState;

inline constexpr std::size_t kMaxReadinessRequirements = 512;

struct Requirement {
    std::string kind;
    std::string slot;
    std::int64_t version = 0;
};

// {"kind", "slot", "version"} with exactly those keys, or [kind, slot, version].
base::Result<Requirement> requirement_value(const base::Json& value);
base::Result<std::vector<Requirement>> requirement_list_value(const base::Json& value);

// One answer per requirement, in order: {"kind", "slot", "version",
// "localVersion", "revision", "status"} with status busy, missing, empty,
// manifest_invalid, stale or ready (the first that applies).
base::Result<base::Json> get_pet_asset_readiness(const shell::App& app, const std::string& pet_id,
                                                 const std::vector<Requirement>& requirements);

// The published revisions, sorted by pet id, then kind.
base::Result<base::Json> get_pet_asset_cache_revisions(MediaCacheState& cache);

// The pet's generated image and video paths from the account's override and the
// first local profile of that id, each sorted and without repeats.
base::Result<base::Json> get_pet_cached_skill_assets(core::AppState& state, const std::string& pet_id);

}  // namespace media
