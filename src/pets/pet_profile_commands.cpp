/*
 * Saves and deletes local pet profiles in the settings. A new profile first gets an id and copies
 * of its photos on disk, and only then is the record added through core::change_settings, so the
 * stored record refers to files that already exist. If the copying or the settings change fails,
 * the new pet's folder is removed again. A profile that is already stored takes neither of the
 * file steps and is merged with its stored record inside the change.
 */
#include "pets/pet_profile_commands.hpp"

#include "base/uuid.hpp"
#include "core/app_state.hpp"
#include "core/pet_normalize.hpp"
#include "core/settings_changes.hpp"
#include "pets/pet_cache_commands.hpp"
#include "pets/pet_enabled.hpp"
#include "pets/pet_photos.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

namespace pets {
namespace {

// Joins the photo paths with line breaks, up to kMaxSourcePhotos of them. The order matters: the
// same photos in another order give another signature.
std::string signature_of(const TextList& photos) {
    std::string joined;
    for (std::size_t i = 0; i < photos.size() && i < kMaxSourcePhotos; ++i) {
        if (i > 0) joined += '\n';
        joined += photos[i];
    }
    return joined;
}

// The selection was made for the photos the page chose; after copying they live
// under new names, so every path in it follows its photo to the copy.
PetReferenceSelection follow_copied_photos(PetReferenceSelection selection, const TextList& chosen,
                                           const TextList& copied) {
    std::map<std::string, std::string> moved;
    // try_emplace keeps the first entry, so a photo chosen twice maps to its first copy. A path
    // that is not among the chosen photos has no entry and stays as it is.
    for (std::size_t i = 0; i < chosen.size() && i < copied.size(); ++i) moved.try_emplace(chosen[i], copied[i]);
    auto follow = [&moved](std::string& path) {
        if (auto found = moved.find(path); found != moved.end()) path = found->second;
    };
    // The signature is renewed only when it matched the chosen photos. One made for a different
    // set stays different, so the selection is not made to look current by the copying.
    if (selection.source_photo_signature == signature_of(chosen)) {
        selection.source_photo_signature = signature_of(copied);
    }
    for (auto& path : selection.accepted_photo_paths) follow(path);
    for (auto& path : selection.skipped_photo_paths) follow(path);
    if (selection.identity_anchor_path) follow(*selection.identity_anchor_path);
    for (auto& pose : selection.pose_reference_paths) {
        if (pose.photo_path) follow(*pose.photo_path);
    }
    return selection;
}

// A new pet's folder belongs to nobody else, so a save that did not happen
// takes it away whole.
void discard_new_pet_folder(const std::string& pet_id) {
    // The folder path comes from pet_asset_dir, so an id that fails the identifier check removes
    // nothing.
    auto folder = pet_asset_dir(pet_id);
    if (!folder) return;
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
}

base::Result<base::Json> answer_snapshot(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    return core::settings_snapshot(*state);
}

}  // namespace

base::Result<base::Json> delete_pet(const shell::App& app, std::string_view caller, const std::string& pet_id) {
    if (auto allowed = check_pet_data_caller(caller); !allowed) return base::fail(allowed.error());
    auto changed = core::change_settings(app, [&pet_id](core::Settings& settings) {
        const bool was_active = settings.active_pet_id == pet_id;
        std::erase_if(settings.pets, [&](const PetProfile& profile) { return profile.id == pet_id; });
        // When the last profile was deleted there is nothing to move to, and active_pet_id is left
        // unchanged here.
        if (was_active && !settings.pets.empty()) settings.active_pet_id = settings.pets.front().id;
    });
    if (!changed) return base::fail(changed.error());
    // The deletion is written and announced even when showing the pet fails.
    if (auto shown = enable_pet_setting(app); !shown) return base::fail(shown.error());
    return answer_snapshot(app);
}

base::Result<base::Json> save_pet_profile(const shell::App& app, std::string_view caller, PetProfile profile) {
    if (auto allowed = check_pet_data_caller(caller); !allowed) return base::fail(allowed.error());
    profile = normalize_pet_profile(std::move(profile));
    // Tested after normalization, on the id that would be stored. An id such as
    // "__new-pet-draft-1" counts as new because only the prefix is compared.
    const bool is_new = profile.id.empty() || profile.id.starts_with(kNewPetDraftPrefix);
    std::vector<std::string> copied;
    if (is_new) {
        auto id = base::new_uuid_v4();
        if (!id) return base::fail(id.error());
        profile.id = std::move(*id);
        profile.source = "user";
        const std::uint64_t now_ms = runtime::unix_time_ms(app.runtime().clock().wall_now());
        auto stored = copy_pet_photos(profile.id, profile.source_photo_paths, now_ms);
        if (!stored) {
            // copy_pet_photos removes its own copies on failure but leaves the folders it created,
            // so the pet's whole folder is taken away here.
            discard_new_pet_folder(profile.id);
            return base::fail(stored.error());
        }
        copied = std::move(*stored);
        if (profile.reference_selection) {
            // This must come before source_photo_paths is replaced below, because the chosen paths
            // are the keys by which the selection finds its copies.
            profile.reference_selection =
                follow_copied_photos(std::move(*profile.reference_selection), profile.source_photo_paths, copied);
        }
        profile.source_photo_paths = copied;
    }
    // The lookup happens inside the change, so the merge works on the settings being changed and
    // not on an earlier snapshot.
    auto changed = core::change_settings(app, [&profile, is_new](core::Settings& settings) {
        auto stored = std::find_if(settings.pets.begin(), settings.pets.end(),
                                   [&](const PetProfile& entry) { return entry.id == profile.id; });
        if (stored != settings.pets.end()) {
            // The page's version is the base, and the members below are then put back from the
            // stored record. Whatever the page sent for them is discarded, so a page cannot change
            // a pet's identity or its generated media through a save.
            PetProfile replacement = profile;
            replacement.id = stored->id;
            replacement.source = stored->source;
            replacement.server_id = stored->server_id;
            replacement.generated_image_paths = stored->generated_image_paths;
            replacement.generated_video_paths = stored->generated_video_paths;
            replacement.pet_video_path = stored->pet_video_path;
            *stored = std::move(replacement);
        } else if (is_new) {
            // An id that is neither stored nor new falls through both branches: the list stays as
            // it was and the caller still gets a snapshot.
            settings.pets.push_back(profile);
        }
    });
    if (!changed) {
        // Nothing refers to the copies of a save that did not happen.
        if (is_new) discard_new_pet_folder(profile.id);
        return base::fail(changed.error());
    }
    return answer_snapshot(app);
}

}  // namespace pets
