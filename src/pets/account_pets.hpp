#pragma once
// The signed-in account's part of the shared state: the one way its pet cache
// changes (copy, change, write, then adopt under one hold of its lock) and the
// questions other features ask of it.
#include "base/result.hpp"
#include "core/pet_records.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace core {
struct AppState;
}

namespace pets {

inline constexpr std::string_view kNotSignedInToModify = "Not signed in; cannot modify the pet cache.";

// A change of the account's cache. It sees the signed-in uid, so a check of the
// account and the change happen under the same hold; an error leaves
// everything as it was and nothing is written.
using AccountCacheChange = std::function<base::Status(const std::string& uid, UserPetCache& cache)>;

// Takes the account lock, runs `change` on a copy, writes the copy, moves the
// settings revision on and adopts the normalised cache that was written; the
// lock is held throughout, so writes of one account never interleave and never
// land in another account's file. Fails with `not_signed_in` when nobody is.
base::Result<UserPetCache> update_account_pet_cache(core::AppState& state, const AccountCacheChange& change,
                                                    std::string_view not_signed_in = kNotSignedInToModify);

// A copy of the settings' activePetId.
base::Result<std::string> settings_active_pet_id(core::AppState& state);
// The signed-in account's active pet when it has one, else the settings' one.
base::Result<std::string> current_active_pet_id(core::AppState& state);
// The serverId of the selected account pet, or "No account pet is currently selected.".
base::Result<std::string> current_account_pet(core::AppState& state);

// For the media features: set (or clear) an account pet's own video, and drop
// the generated paths whose stem is `slot` ("pose_image" means images, any
// other kind videos). Both answer the normalised cache after the change.
base::Result<UserPetCache> set_account_pet_video_path(core::AppState& state, const std::string& pet_id,
                                                      std::optional<std::string> video_path);
base::Result<UserPetCache> clear_account_pet_asset_paths(core::AppState& state, const std::string& pet_id,
                                                         std::string_view kind, std::string_view slot);

}  // namespace pets
