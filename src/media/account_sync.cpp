/*
 * Ties background cache work to the signed-in account, which may change while a task runs. Callers
 * can test that the account is still theirs, ask whether a path is listed for a pet, or publish a
 * new path into the pet's override. Publishing first reads the preferred pet and takes the move-in
 * hold, then edits the account cache in one update that checks the uid again. The settings are
 * read before the account is locked, and an account that no longer matches ends a publish quietly
 * with an empty result.
 */
#include "media/account_sync.hpp"

#include "base/guarded.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "pet_window/visibility.hpp"
#include "pets/account_pets.hpp"
#include "pets/user_pet_cache.hpp"
#include "shell/app.hpp"

#include <algorithm>

namespace media {
namespace {

std::string poisoned() { return std::string(base::kPoisonedLock); }

bool has_pet(const pets::UserPetCache& cache, const std::string& pet_id) {
    return std::any_of(cache.user_pets.begin(), cache.user_pets.end(),
                       [&](const pets::CachedServerPet& pet) { return pet.server_id == pet_id; });
}

// Returns a reference into the entry, so edits land in the cache itself. A kind other than
// PoseImage selects the video list.
pets::TextList& paths_of(pets::UserPetOverride& entry, AssetKind kind) {
    return kind == AssetKind::PoseImage ? entry.generated_image_paths : entry.generated_video_paths;
}

// Marks a change that found the account no longer the task's: nothing is written.
constexpr std::string_view kNoChange = "\x01no change";

}  // namespace

base::Result<base::Json> ensure_pet_cache_account_unchanged(core::AppState& state,
                                                            const std::optional<std::string>& expected) {
    {
        auto account = state.account_pet_cache.lock();
        if (!account) return base::fail(poisoned());
        // With "u1" expected, both "u2" and nobody signed in fail; with none expected, any
        // signed-in account fails.
        const bool same = expected ? (**account && (**account)->uid == *expected) : !**account;
        if (!same) return base::fail(std::string(kAccountChangedText));
    }
    // The inner block has ended, so the account lock is released before the settings are read.
    return core::settings_snapshot(state);
}

base::Result<ActivePetPreference> hold_active_pet_preference(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    auto settings_id = pets::settings_active_pet_id(*state);
    if (!settings_id) return base::fail(settings_id.error());
    ActivePetPreference preference;
    preference.preferred = std::move(*settings_id);
    // Without the pet window's state nothing can be moving in.
    auto hold = pet_window::hold_pet_move_in(app);
    if (!hold) return base::fail(hold.error());
    if (!*hold) return preference;
    // None tells the publish to skip its recovery, so the pet moving in is not overridden.
    if ((*hold)->moving_in) preference.preferred.reset();
    preference.move_in_hold = std::move((*hold)->hold);
    return preference;
}

void sync_after_recovered_selection(const shell::App& app) {
    pet_window::sync_pet_window_visibility_on_main(app, [](const std::string& error) {
        base::log_line("user-pet-cache", "failed to sync recovered selection: " + error);
    });
}

base::Result<bool> account_lists_path(core::AppState& state, const std::optional<std::string>& account,
                                      const std::string& pet_id, AssetKind kind, const std::string& stored_path) {
    auto held = state.account_pet_cache.lock();
    if (!held) return base::fail(poisoned());
    // Stricter than the check above: with no account given the answer is false even when nobody is
    // signed in.
    if (!account || !**held || (**held)->uid != *account) return false;
    auto& overrides = (**held)->cache.user_pet_overrides;
    auto found = overrides.find(pet_id);
    if (found == overrides.end()) return false;
    const auto& list = paths_of(found->second, kind);
    return std::find(list.begin(), list.end(), stored_path) != list.end();
}

base::Result<std::optional<PublishedPath>> publish_cached_asset_path(const shell::App& app,
                                                                     const std::optional<std::string>& account,
                                                                     const std::string& pet_id, AssetKind kind,
                                                                     std::string_view slot,
                                                                     const std::string& stored_path) {
    if (!account) return std::optional<PublishedPath>();
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    // The settings are read and released first; the settings and the account are never held together.
    auto preference = hold_active_pet_preference(app);
    if (!preference) return base::fail(preference.error());
    // Refers into `preference`, which lives until the function returns, so the move-in hold covers
    // the whole update below.
    const auto& preferred = preference->preferred;

    PublishedPath published;
    auto written = pets::update_account_pet_cache(*state, [&](const std::string& uid, pets::UserPetCache& cache) -> base::Status {
        // The uid is compared inside the update, because the account may have changed since the
        // task started.
        if (uid != *account || cache.user_pets.empty() || !has_pet(cache, pet_id)) {
            return base::fail(std::string(kNoChange));
        }
        // A copy, since the cache is edited in place and the comparison below needs the old value.
        const auto active_before = cache.active_pet_id;
        // An existing override is kept as it is; the default is inserted only for a pet that has
        // none.
        auto& entry = cache.user_pet_overrides.try_emplace(pet_id, pets::default_user_pet_override()).first->second;
        auto& list = paths_of(entry, kind);
        // For slot "idle", an old "idle.png" goes before a new "idle.webp" is added. Publishing
        // the same slot file again therefore leaves one entry, and a path without a stem stays.
        std::erase_if(list, [&](const std::string& path) {
            const auto stem = pets::file_stem_of(path);
            return stem && *stem == slot;
        });
        list.push_back(stored_path);
        std::sort(list.begin(), list.end());
        if (preferred && base::trim_unicode_space(*preferred).empty()) {
            (void)pets::recover_active_user_pet(cache, *preferred);
        }
        published.selection_changed = cache.active_pet_id != active_before;
        return base::ok();
    });
    if (!written) {
        // Both errors mean there was nothing to publish for, so they become an empty success;
        // other failures reach the caller.
        if (written.error() == kNoChange || written.error() == pets::kNotSignedInToModify) {
            return std::optional<PublishedPath>();
        }
        return base::fail(written.error());
    }
    return std::optional<PublishedPath>(published);
}

}  // namespace media
