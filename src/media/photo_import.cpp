/*
 * Adds photos to an account pet in short steps: find the pet, count its stored photos, copy the
 * files that fit, then record their paths. The first two steps each take and release the cache
 * lock, so the final update cannot rely on the earlier count and applies the cap again.
 */
#include "media/photo_import.hpp"

#include "base/guarded.hpp"
#include "base/text.hpp"
#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "pets/account_pets.hpp"
#include "pets/pet_photos.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

#include <algorithm>

namespace media {
namespace {

base::Result<std::string> target_pet(core::AppState& state, const std::optional<std::string>& server_id) {
    const std::string wanted = server_id ? std::string(base::trim_unicode_space(*server_id)) : std::string();
    if (wanted.empty()) return pets::current_account_pet(state);
    auto account = state.account_pet_cache.lock();
    if (!account) return base::fail(std::string(base::kPoisonedLock));
    // A named pet must be in the signed-in account's list; without a loaded account the test is
    // false and the pet is reported as not found.
    const bool listed = **account && std::ranges::any_of((**account)->cache.user_pets, [&](const auto& pet) {
        return pet.server_id == wanted;
    });
    if (!listed) return base::fail("Target pet not found: " + wanted);
    return wanted;
}

// No account and no override for the pet both count as zero photos; a poisoned lock is an error.
base::Result<std::size_t> stored_photo_count(core::AppState& state, const std::string& pet_id) {
    auto account = state.account_pet_cache.lock();
    if (!account) return base::fail(std::string(base::kPoisonedLock));
    if (!**account) return 0;
    const auto& overrides = (**account)->cache.user_pet_overrides;
    const auto found = overrides.find(pet_id);
    return found == overrides.end() ? 0 : found->second.source_photo_paths.size();
}

}  // namespace

base::Result<base::Json> import_pet_photos(const shell::App& app, const std::vector<std::string>& paths,
                                           const std::optional<std::string>& server_id) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    if (paths.empty()) return core::settings_snapshot(*state);

    auto pet_id = target_pet(*state, server_id);
    if (!pet_id) return base::fail(pet_id.error());
    auto count = stored_photo_count(*state, *pet_id);
    if (!count) return base::fail(count.error());
    // This also protects the subtraction below, which is unsigned and would wrap with more than
    // eight stored.
    if (*count >= kMaxPetPhotos) {
        return base::fail("You can upload at most " + std::to_string(kMaxPetPhotos) + " pet photos.");
    }
    // With 6 stored and 5 offered, min(5, 8 - 6) keeps the first 2.
    const std::vector<std::string> kept(paths.begin(),
                                        paths.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(paths.size(), kMaxPetPhotos - *count)));

    // Copied without any lock held; the cap below keeps the list at eight
    // should another change of this pet land in between.
    const std::uint64_t now_ms = runtime::unix_time_ms(app.runtime().clock().wall_now());
    auto stored = pets::copy_pet_photos(*pet_id, kept, now_ms);
    if (!stored) return base::fail(stored.error());

    auto updated = pets::update_account_pet_cache(*state, [&](const std::string&, pets::UserPetCache& cache) {
        // A pet without an override gets the default one here; an existing override is kept and
        // extended.
        auto& entry = cache.user_pet_overrides.try_emplace(*pet_id, pets::default_user_pet_override()).first->second;
        auto& photos = entry.source_photo_paths;
        photos.insert(photos.end(), stored->begin(), stored->end());
        if (photos.size() > kMaxPetPhotos) photos.resize(kMaxPetPhotos);
        entry.reference_selection.reset();
        return base::ok();
    });
    if (!updated) {
        // Nothing refers to the copies when the update fails, so they would stay behind as
        // orphans.
        pets::remove_pet_photos(*stored);
        return base::fail(updated.error());
    }
    return core::settings_snapshot(*state);
}

}  // namespace media
