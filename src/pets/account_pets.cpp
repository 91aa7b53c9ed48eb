/*
 * Changes the signed-in account's pet cache and answers which pet is active. Both setters pass a
 * small callback to one update routine, which applies it to a copy, writes the account's file and
 * replaces the cache in memory once the write has succeeded. The active-pet questions ask the
 * account first and fall back to the settings, releasing one lock before taking the next.
 */
#include "pets/account_pets.hpp"

#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "pets/user_pet_cache.hpp"

#include <algorithm>

namespace pets {
namespace {

std::string poisoned() { return std::string(base::kPoisonedLock); }

}  // namespace

base::Result<UserPetCache> update_account_pet_cache(core::AppState& state, const AccountCacheChange& change,
                                                    std::string_view not_signed_in) {
    auto account = state.account_pet_cache.lock();
    if (!account) return base::fail(poisoned());
    if (!**account) return base::fail(std::string(not_signed_in));
    const std::string uid = (**account)->uid;
    UserPetCache copy = (**account)->cache;
    if (auto changed = change(uid, copy); !changed) return base::fail(changed.error());
    // The copy is given up to the writer, so from here on `written` is the one to use, both for
    // memory and for the answer.
    auto written = write_user_pet_cache(uid, std::move(copy));
    if (!written) return base::fail(written.error());
    // Lock order: the account lock before the revision lock. A poisoned
    // revision only costs the pet page a stale-ticket check.
    if (auto revision = state.settings_revision.lock()) core::bump_settings_revision(**revision);
    (**account)->cache = *written;
    return written;
}

base::Result<std::string> settings_active_pet_id(core::AppState& state) {
    auto settings = state.settings.lock();
    if (!settings) return base::fail(poisoned());
    return (*settings)->active_pet_id;
}

base::Result<std::string> current_active_pet_id(core::AppState& state) {
    {
        // The scope ends the account hold before the settings lock is taken. Being signed out and
        // having no active pet in the account both fall through to the settings.
        auto account = state.account_pet_cache.lock();
        if (!account) return base::fail(poisoned());
        if (**account && (**account)->cache.active_pet_id) return *(**account)->cache.active_pet_id;
    }
    return settings_active_pet_id(state);
}

base::Result<std::string> current_account_pet(core::AppState& state) {
    auto id = current_active_pet_id(state);
    if (!id) return id;
    // The id was read under an earlier hold, so it is checked against the list as it stands now.
    // An id that came from the settings fails too unless the account lists it.
    auto account = state.account_pet_cache.lock();
    if (!account) return base::fail(poisoned());
    const bool listed = **account && std::any_of((**account)->cache.user_pets.begin(), (**account)->cache.user_pets.end(),
                                                 [&](const CachedServerPet& pet) { return pet.server_id == *id; });
    if (!listed) return base::fail("No account pet is currently selected.");
    return id;
}

base::Result<UserPetCache> set_account_pet_video_path(core::AppState& state, const std::string& pet_id,
                                                      std::optional<std::string> video_path) {
    return update_account_pet_cache(state, [&](const std::string&, UserPetCache& cache) {
        // An existing override keeps its other fields; a default one is made when the pet has
        // none. An empty `video_path` clears the path, not the entry.
        auto [entry, inserted] = cache.user_pet_overrides.try_emplace(pet_id, default_user_pet_override());
        (void)inserted;
        // Moving out of the captured argument works because an update runs its change at most
        // once.
        entry->second.pet_video_path = std::move(video_path);
        return base::ok();
    });
}

base::Result<UserPetCache> clear_account_pet_asset_paths(core::AppState& state, const std::string& pet_id,
                                                         std::string_view kind, std::string_view slot) {
    return update_account_pet_cache(state, [&](const std::string&, UserPetCache& cache) {
        auto& entry = cache.user_pet_overrides.try_emplace(pet_id, default_user_pet_override()).first->second;
        auto& paths = kind == "pose_image" ? entry.generated_image_paths : entry.generated_video_paths;
        // Stems are compared whole: slot "idle" drops a path with the stem "idle" and keeps one
        // with the stem "idle2".
        std::erase_if(paths, [&](const std::string& path) { return file_stem_of(path) == slot; });
        return base::ok();
    });
}

}  // namespace pets
