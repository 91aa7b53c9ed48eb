#pragma once
// How the cache tasks meet the signed-in account: the check that the account
// a task started for is still the signed-in one, and the update of an account
// pet's generated paths after a publish.
#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "media/cache_layout.hpp"
#include "pet_window/shared_state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace core {
struct AppState;
}
namespace shell {
class App;
}

namespace media {

inline constexpr std::string_view kAccountChangedText = "Pet cache account changed before the operation completed.";

// The current settings snapshot when the signed-in account is still `expected`
// (nobody signed in and no expected uid count as equal), else kAccountChangedText.
base::Result<base::Json> ensure_pet_cache_account_unchanged(core::AppState& state,
                                                            const std::optional<std::string>& expected);

// The pet a cache task prefers when it recovers a missing active pet: the settings'
// activePetId, or none while a pet is moving in (a move-in target is set), so no task
// picks the active pet behind the move-in's back. The move-in target's lock is held
// until the caller drops this, so a move-in that starts meanwhile waits until the
// task's change of the account is stored. Lock order: the settings (read and
// released first), the move-in target, the account. Drop it before any event or
// window call: those wait for the main thread, which may be waiting for this lock.
struct ActivePetPreference {
    std::optional<std::string> preferred;
    pet_window::PetStateHold move_in_hold;
};
base::Result<ActivePetPreference> hold_active_pet_preference(const shell::App& app);

struct PublishedPath {
    bool selection_changed = false;
};

// Puts `stored_path` in the account pet's generated paths of `kind`, in place
// of any path of the same slot, sorted bytewise, then recovers a missing active
// pet (unless a pet is moving in) and writes user_pets/<uid>.json. Nothing (no
// write) when nobody is signed in, `account` is another uid or none, or the pet is
// not among the account's.
base::Result<std::optional<PublishedPath>> publish_cached_asset_path(const shell::App& app,
                                                                     const std::optional<std::string>& account,
                                                                     const std::string& pet_id, AssetKind kind,
                                                                     std::string_view slot,
                                                                     const std::string& stored_path);

// After a cache task changed the account's active pet the pet window follows, on the
// main thread and without the task waiting for it; a failure is logged there.
void sync_after_recovered_selection(const shell::App& app);

// Whether `account` is signed in and its override of the pet lists exactly `stored_path`.
base::Result<bool> account_lists_path(core::AppState& state, const std::optional<std::string>& account,
                                      const std::string& pet_id, AssetKind kind, const std::string& stored_path);

}  // namespace media
