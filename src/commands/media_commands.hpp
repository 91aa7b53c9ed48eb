/*
 * Binds the names of the media commands to their functions and lists what each one takes from the
 * call. The row's kind decides where the function runs: blocking rows go to the pool, while sync
 * rows run on the calling thread and hold it until they return. Shared state reaches only the two
 * rows that ask for it, the cache revisions and the cached skill assets; the others work from the
 * app handle.
 */
#pragma once
// The commands of the pet media cache: downloads into the cache, what is
// ready, the repairs, the user's own photos and video, previews and companion
// portraits. Downloads, keying and file work run on the blocking pool so a
// long keying run never holds up the runtime's workers.
#include <array>

#include "commands/command_row.hpp"
#include "core/app_state.hpp"
#include "media/cache_invalidation.hpp"
#include "media/certificate_portrait.hpp"
#include "media/cache_queries.hpp"
#include "media/cache_state.hpp"
#include "media/companion_videos.hpp"
#include "media/path_reconciliation.hpp"
#include "media/photo_import.hpp"
#include "media/pet_asset_download.hpp"
#include "media/video_import.hpp"

namespace commands {

// The quoted input names are the keys the page sends, so renaming one here means changing the page
// as well. The same reader, path_list_value, serves the imported photo paths and both observed
// path lists of reconcile_pet_asset_paths, so a change to it affects all three. That command lists
// images before videos, and as both have one type, swapping the two rows' inputs would still
// compile. An account is optional where accountUid appears, but petId is required beside it.
inline constexpr std::array kMediaCommandRows = {
    blocking_row<"analyze_certificate_portrait", media::analyze_certificate_portrait, in::App,
                 in::Text<"companionId">, in::Optional<"resourceDir", shell::text_value>,
                 in::Optional<"url", shell::text_value>>(),
    blocking_row<"cache_remote_pet_asset", media::cache_remote_pet_asset, in::App,
                 in::Optional<"accountUid", shell::text_value>, in::Text<"petId">, in::Text<"url">, in::Text<"kind">,
                 in::Text<"operationId">, in::Text<"slot">, in::Text<"extension">, in::I64<"version">>(),
    blocking_row<"cache_companion_video", media::cache_companion_video, in::App, in::Text<"companionId">,
                 in::Text<"slot">, in::Text<"url">>(),
    sync_row<"get_pet_asset_cache_revisions", media::get_pet_asset_cache_revisions, in::State<media::MediaCacheState>>(),
    sync_row<"get_pet_asset_readiness", media::get_pet_asset_readiness, in::App, in::Text<"petId">,
             in::Record<"requirements", media::requirement_list_value>>(),
    sync_row<"get_pet_cached_skill_assets", media::get_pet_cached_skill_assets, in::State<core::AppState>,
             in::Text<"petId">>(),
    blocking_row<"invalidate_cached_pet_asset", media::invalidate_cached_pet_asset, in::App, in::Text<"petId">,
                 in::Text<"kind">, in::Text<"slot">, in::Text<"reason">>(),
    blocking_row<"reconcile_pet_asset_paths", media::reconcile_pet_asset_paths, in::App,
                 in::Optional<"accountUid", shell::text_value>, in::Text<"petId">,
                 in::Record<"observedImagePaths", media::path_list_value>,
                 in::Record<"observedVideoPaths", media::path_list_value>>(),
    sync_row<"import_pet_photos", media::import_pet_photos, in::App, in::Record<"paths", media::path_list_value>,
             in::Optional<"serverId", shell::text_value>>(),
    sync_row<"import_pet_video_path", media::import_pet_video_path, in::App, in::Text<"path">>(),
    sync_row<"open_asset_path", media::open_asset_path, in::App, in::Text<"path">>(),
    sync_row<"use_default_pet_video", media::use_default_pet_video, in::App>(),
};

}  // namespace commands
