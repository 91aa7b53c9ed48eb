#pragma once
// The commands of the pet media cache: downloads into the cache, what is
// ready, and the repairs. Downloads and file work run on the blocking pool so
// a long keying run never holds up the runtime's workers.
#include <array>

#include "commands/command_row.hpp"
#include "core/app_state.hpp"
#include "media/cache_invalidation.hpp"
#include "media/cache_queries.hpp"
#include "media/cache_state.hpp"
#include "media/companion_videos.hpp"
#include "media/path_reconciliation.hpp"
#include "media/pet_asset_download.hpp"

namespace commands {

inline constexpr std::array kMediaCommandRows = {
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
};

}  // namespace commands
