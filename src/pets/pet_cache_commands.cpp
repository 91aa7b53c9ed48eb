/*
 * Serves the pages' requests to load, refresh, edit, select and drop the account's pets. Each
 * command refuses windows that may not see pet data, validates what it was given, changes the
 * account's part of the shared state and answers a settings snapshot. Loading is the sign-in: it
 * reads the account's file, takes over pets still kept in the settings and stores the account in
 * memory. The edits go through update_account_pet_cache and so need that sign-in first, while
 * clearing just forgets the account. Commands that can affect the pet on screen also sync its
 * window or enable the pet.
 */
#include "pets/pet_cache_commands.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "core/app_state.hpp"
#include "core/pet_normalize.hpp"
#include "core/settings_changes.hpp"
#include "pet_window/visibility.hpp"
#include "pets/account_pets.hpp"
#include "pets/pet_enabled.hpp"
#include "pets/user_pet_cache.hpp"
#include "shell/app.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace pets {
namespace {

constexpr std::string_view kTag = "user-pet-cache";

std::string poisoned() { return std::string(base::kPoisonedLock); }

// Turns a missing state into an error the commands can pass on, so they may dereference the
// pointer once this has succeeded.
base::Result<std::shared_ptr<core::AppState>> app_state(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    return state;
}

// Ids are trimmed here once and compared exactly afterwards: " p1 " becomes "p1", and a value of
// spaces alone is refused.
base::Result<std::string> trimmed_server_id(std::string_view server_id) {
    std::string id(base::trim_unicode_space(server_id));
    if (id.empty()) return base::fail("serverId cannot be empty.");
    return id;
}

bool lists_pet(const UserPetCache& cache, const std::string& server_id) {
    return std::any_of(cache.user_pets.begin(), cache.user_pets.end(),
                       [&](const CachedServerPet& pet) { return pet.server_id == server_id; });
}

// Stores the account as signed in with the cache that was written; the
// revision moves on so a pending pet page ticket is withdrawn.
base::Status adopt_account(core::AppState& state, std::string uid, UserPetCache cache) {
    auto account = state.account_pet_cache.lock();
    if (!account) return base::fail(poisoned());
    // Taken inside the account lock, the same order as in update_account_pet_cache. If the
    // revision lock is poisoned the bump is skipped and the sign-in still goes through.
    if (auto revision = state.settings_revision.lock()) core::bump_settings_revision(**revision);
    **account = core::AccountPetCache{std::move(uid), std::move(cache)};
    return base::ok();
}

// Writes the file and leaves memory alone. The legacy move needs the steps apart, because
// settings.json has to be written between the account's file and the adoption.
base::Result<UserPetCache> write_under_account_lock(core::AppState& state, const std::string& uid,
                                                    UserPetCache cache) {
    // The account lock serialises every write of an account file.
    auto account = state.account_pet_cache.lock();
    if (!account) return base::fail(poisoned());
    return write_user_pet_cache(uid, std::move(cache));
}

// Writes the account's file and signs the account in under one hold of the
// account lock, so no change of the same account can slip in between.
base::Status write_and_adopt(core::AppState& state, const std::string& uid, UserPetCache cache) {
    auto account = state.account_pet_cache.lock();
    if (!account) return base::fail(poisoned());
    auto written = write_user_pet_cache(uid, std::move(cache));
    // Returning before the bump and the assignment leaves whatever account was in memory in place.
    if (!written) return base::fail(written.error());
    if (auto revision = state.settings_revision.lock()) core::bump_settings_revision(**revision);
    **account = core::AccountPetCache{uid, std::move(*written)};
    return base::ok();
}

void log_recovered(const std::optional<std::string>& chosen, std::string_view wording) {
    if (chosen) base::log_line(kTag, std::string(wording) + " '" + *chosen + "'");
}

// Pets and overrides that older versions kept in settings.json, taken out of
// a copy of the settings.
struct LegacyMove {
    core::Settings settings;
    std::vector<CachedServerPet> pets;
    UserPetOverrideMap overrides;
    std::optional<std::string> active_id;
};

// Splits the settings into the legacy data and a remainder without it. An active pet that is among
// the legacy ones travels along, and the settings fall back to their own first pet, or to an empty
// id when they have none. With "u1" active, legacy pets u1 and u2 and own pets a and b,
// `active_id` becomes "u1" and the settings' active pet "a".
LegacyMove take_legacy_pets(core::Settings settings) {
    LegacyMove move;
    move.pets = std::move(settings.user_pets);
    move.overrides = std::move(settings.user_pet_overrides);
    settings.user_pets.clear();
    settings.user_pet_overrides.clear();
    // Searches `move.pets` because the settings' own list has already been moved out and cleared.
    const bool active_is_legacy = std::any_of(move.pets.begin(), move.pets.end(), [&](const CachedServerPet& pet) {
        return pet.server_id == settings.active_pet_id;
    });
    if (active_is_legacy) {
        move.active_id = settings.active_pet_id;
        settings.active_pet_id = settings.pets.empty() ? std::string() : settings.pets.front().id;
    }
    move.settings = std::move(settings);
    return move;
}

// Adds the legacy data to the account's cache, with the account's own entries winning each clash.
// The cache may end up without an active pet when neither side names one, which is why the caller
// runs the recovery afterwards.
void merge_legacy_pets(UserPetCache& cache, LegacyMove& move) {
    std::set<std::string> listed;
    for (const auto& pet : cache.user_pets) listed.insert(pet.server_id);
    for (auto& pet : move.pets) {
        // The set also catches repeats within the legacy list: if the file lists p1 and the legacy
        // pets are p1, p2, p2, one p2 is appended.
        if (listed.insert(pet.server_id).second) cache.user_pets.push_back(std::move(pet));
    }
    // An override the account's file already holds wins.
    for (auto& [key, entry] : move.overrides) cache.user_pet_overrides.try_emplace(key, std::move(entry));
    if (!cache.active_pet_id) cache.active_pet_id = move.active_id;
}

}  // namespace

// Labels not named here pass, so a new window that must not see pet data has to be added to the
// list.
base::Status check_pet_data_caller(std::string_view window_label) {
    constexpr std::array<std::string_view, 4> kRefused = {"ask", "reminder", "report", "assistant-tutorial"};
    if (std::find(kRefused.begin(), kRefused.end(), window_label) != kRefused.end()) {
        return base::fail("pet data is not available to this window");
    }
    return base::ok();
}

base::Result<base::Json> get_user_pet_cache(const shell::App& app, std::string_view caller, const std::string& uid) {
    if (auto allowed = check_pet_data_caller(caller); !allowed) return base::fail(allowed.error());
    auto valid = validate_account_uid(uid);
    if (!valid) return base::fail(valid.error());
    auto state = app_state(app);
    if (!state) return base::fail(state.error());
    auto working = read_user_pet_cache(*valid);
    if (!working) return base::fail(working.error());

    // Filled just when legacy pets were moved. After the settings write it tells whether the
    // account's file has been written already or still has to be.
    std::optional<UserPetCache> written;
    core::SettingsWrite how;
    // Told to the pages alone, and before the account is adopted below: this event
    // still shows the account part as it was.
    how.announce = core::SettingsAnnounce::pages;
    auto moved = core::write_settings(app, how, [&](core::Settings& copy) -> base::Result<bool> {
        // Without legacy data the callback leaves both `copy` and `working` untouched, and the
        // else branch below relies on `working` still being whole.
        if (copy.user_pets.empty() && copy.user_pet_overrides.empty()) return false;
        LegacyMove legacy = take_legacy_pets(std::move(copy));
        // The move works on copies and the account's file is written before
        // settings.json: whichever write fails, the moved pets stay on disk
        // somewhere and memory is left as it was.
        merge_legacy_pets(*working, legacy);
        // Measured against the settings as they will be after the move, so the preferred id is no
        // longer that of a legacy pet taken out of them.
        log_recovered(recover_active_user_pet(*working, legacy.settings.active_pet_id),
                      "recovered missing activePetId with playable pet");
        auto cache = write_under_account_lock(**state, *valid, std::move(*working));
        if (!cache) return base::fail(cache.error());
        written = std::move(*cache);
        // `copy` was moved from when the legacy pets were taken out, so it must get its settings
        // back before the callback answers true.
        copy = std::move(legacy.settings);
        return true;
    });
    if (!moved) return base::fail(moved.error().text);
    if (written) {
        if (auto adopted = adopt_account(**state, *valid, std::move(*written)); !adopted) {
            return base::fail(adopted.error());
        }
    } else {
        // Nothing was moved, so the settings' present active pet serves as the preference, and
        // file and memory change under one hold.
        auto preferred = settings_active_pet_id(**state);
        if (!preferred) return base::fail(preferred.error());
        log_recovered(recover_active_user_pet(*working, *preferred), "recovered missing activePetId with playable pet");
        if (auto adopted = write_and_adopt(**state, *valid, std::move(*working)); !adopted) {
            return base::fail(adopted.error());
        }
    }
    // Runs after the adoption so that the sync sees the new account's pets. If it fails the
    // command fails, yet the account stays signed in.
    if (auto synced = pet_window::sync_pet_window_visibility(app); !synced) return base::fail(synced.error());
    return core::settings_snapshot(**state);
}

base::Result<base::Json> set_user_pets(const shell::App& app, std::string_view caller, const std::string& uid,
                                       std::vector<CachedServerPet> pets) {
    if (auto allowed = check_pet_data_caller(caller); !allowed) return base::fail(allowed.error());
    auto valid = validate_account_uid(uid);
    if (!valid) return base::fail(valid.error());
    auto state = app_state(app);
    if (!state) return base::fail(state.error());
    // Read before the update takes the account lock, so the settings lock is not nested inside it.
    auto preferred = settings_active_pet_id(**state);
    if (!preferred) return base::fail(preferred.error());

    std::optional<std::string> chosen;
    auto updated = update_account_pet_cache(
        **state,
        [&](const std::string& signed_in, UserPetCache& cache) -> base::Status {
            // Checked under the same hold as the change, so a sign-in of another
            // account in between can never receive this account's list.
            if (signed_in != *valid) return base::fail("uid does not match the currently signed-in user.");
            cache.user_pets = collect_server_pets(std::move(pets));
            // Overrides and the active choice must not outlive their pet. If the list goes from p1
            // and p2 to p2 alone while p1 is active, p1's override is dropped and the active id
            // cleared, and the recovery then gets its chance to choose a replacement.
            std::set<std::string> ids;
            for (const auto& pet : cache.user_pets) ids.insert(pet.server_id);
            std::erase_if(cache.user_pet_overrides, [&](const auto& entry) { return !ids.contains(entry.first); });
            if (cache.active_pet_id && !ids.contains(*cache.active_pet_id)) cache.active_pet_id.reset();
            chosen = recover_active_user_pet(cache, *preferred);
            return base::ok();
        },
        "Not signed in; cannot refresh the pet list.");
    if (!updated) return base::fail(updated.error());
    log_recovered(chosen, "recovered missing activePetId after refresh with playable pet");
    // Taken before the event and the sync, so the answer shows the refreshed list and not what
    // those two may change.
    auto snapshot = core::settings_snapshot(**state);
    if (!snapshot) return snapshot;
    core::emit_settings_changed(app);
    // A failed sync is logged and does not fail the command, since the new list has been written
    // and announced by now.
    if (auto synced = pet_window::sync_pet_window_visibility(app); !synced) {
        base::log_line(kTag, "failed to sync pet window visibility: " + synced.error());
    }
    return snapshot;
}

base::Result<base::Json> delete_user_pet_local(const shell::App& app, std::string_view caller,
                                               const std::string& server_id) {
    if (auto allowed = check_pet_data_caller(caller); !allowed) return base::fail(allowed.error());
    auto id = trimmed_server_id(server_id);
    if (!id) return base::fail(id.error());
    auto state = app_state(app);
    if (!state) return base::fail(state.error());
    auto updated = update_account_pet_cache(**state, [&](const std::string&, UserPetCache& cache) {
        // The pet, its override and its active mark go in one change, so the cache keeps no
        // reference to it. No replacement is picked here. An id that is not listed is no error,
        // and the cache is still written.
        std::erase_if(cache.user_pets, [&](const CachedServerPet& pet) { return pet.server_id == *id; });
        cache.user_pet_overrides.erase(*id);
        if (cache.active_pet_id == *id) cache.active_pet_id.reset();
        return base::ok();
    });
    if (!updated) return base::fail(updated.error());
    if (auto synced = pet_window::sync_pet_window_visibility(app); !synced) return base::fail(synced.error());
    return core::settings_snapshot(**state);
}

base::Result<base::Json> save_user_pet_override(const shell::App& app, std::string_view caller,
                                                const std::string& server_id, UserPetOverride pet_override) {
    if (auto allowed = check_pet_data_caller(caller); !allowed) return base::fail(allowed.error());
    auto id = trimmed_server_id(server_id);
    if (!id) return base::fail(id.error());
    auto state = app_state(app);
    if (!state) return base::fail(state.error());
    auto updated = update_account_pet_cache(**state, [&](const std::string&, UserPetCache& cache) -> base::Status {
        // Overrides exist only for listed pets, and the page's list may be a refresh
        // behind: an override of a pet the list does not hold is dropped, and the save
        // still answers the snapshot, which shows it.
        if (lists_pet(cache, *id)) {
            // The stored override is replaced whole; nothing of the old one is merged in, so the
            // page has to send every field it wants to keep.
            cache.user_pet_overrides.insert_or_assign(*id, normalize_user_pet_override(std::move(pet_override)));
        }
        return base::ok();
    });
    if (!updated) return base::fail(updated.error());
    // No change event and no window sync follow a save; the caller sees the result in this
    // snapshot.
    return core::settings_snapshot(**state);
}

base::Result<base::Json> switch_active_user_pet(const shell::App& app, std::string_view caller,
                                                const std::string& server_id) {
    if (auto allowed = check_pet_data_caller(caller); !allowed) return base::fail(allowed.error());
    auto id = trimmed_server_id(server_id);
    if (!id) return base::fail(id.error());
    auto state = app_state(app);
    if (!state) return base::fail(state.error());
    auto updated = update_account_pet_cache(**state, [&](const std::string&, UserPetCache& cache) -> base::Status {
        // An unlisted pet is an error here, where a save would let it pass. Failing inside the
        // change means nothing is written and the earlier choice stands.
        if (!lists_pet(cache, *id)) return base::fail("Cannot switch pet: user pet '" + *id + "' is unavailable.");
        cache.active_pet_id = *id;
        return base::ok();
    });
    if (!updated) return base::fail(updated.error());
    // Sent before the pet is enabled: if enabling fails, the new choice is already stored and
    // announced and is not rolled back.
    core::emit_settings_changed(app);
    if (auto enabled = enable_pet_setting(app); !enabled) return base::fail(enabled.error());
    return core::settings_snapshot(**state);
}

base::Result<base::Json> clear_active_user_pet_cache(const shell::App& app, std::string_view caller) {
    if (auto allowed = check_pet_data_caller(caller); !allowed) return base::fail(allowed.error());
    auto state = app_state(app);
    if (!state) return base::fail(state.error());
    {
        // The revision lock is released before the account lock is taken. Holding it across both
        // would reverse the lock order of the updates and could deadlock with one. A poisoned
        // revision lock ends the command here, with the account still signed in.
        auto revision = (*state)->settings_revision.lock();
        if (!revision) return base::fail(poisoned());
        core::bump_settings_revision(**revision);
    }
    {
        auto account = (*state)->account_pet_cache.lock();
        if (!account) return base::fail(poisoned());
        // The account's file stays: signing in again reads it back.
        (*account)->reset();
    }
    // Taken after the reset, so it describes the signed-out state. If it fails, neither the sync
    // nor the event takes place.
    auto snapshot = core::settings_snapshot(**state);
    if (!snapshot) return snapshot;
    // The result is checked after the event has gone out, so the pages hear of the sign-out even
    // when the sync failed.
    auto synced = pet_window::sync_pet_window_visibility(app);
    core::emit_settings_changed(app);
    if (!synced) return base::fail(synced.error());
    return snapshot;
}

}  // namespace pets
