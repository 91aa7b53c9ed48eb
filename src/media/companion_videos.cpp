/*
 * Answers with the path of a companion's keyed clip, making it on the first request. Under a
 * per-companion lock it looks for a finished file, otherwise downloads the source clip to a staged
 * file beside it and has key_downloaded_clip write the output. The output's existence with some
 * content is the only sign of success that later calls look at, so a failed keying must not leave
 * one behind.
 */
#include "media/companion_videos.hpp"

#include "media/cache_layout.hpp"
#include "media/cache_state.hpp"
#include "media/keying.hpp"
#include "media/pet_asset_download.hpp"
#include "media/remote_file.hpp"
#include "shell/app.hpp"
#include "updates/update_cache.hpp"

#include <array>
#include <fstream>
#include <mutex>
#include <system_error>

namespace media {
namespace {

namespace fs = std::filesystem;

// The error_code overload does not throw on a failed removal, so the caller can still report the
// error that led here.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}


std::string fetch_failure_text(const FetchFailure& failure) {
    switch (failure.kind) {
        case FetchFailureKind::Client:
        case FetchFailureKind::Request:
            return "Failed to download companion video: " + failure.detail;
        case FetchFailureKind::Status:
            return "Failed to download companion video (" + updates::http_status_text(failure.status) + ")";
        case FetchFailureKind::Body:
            return "Failed to read companion video: " + failure.detail;
        case FetchFailureKind::TooLarge:
            return "Failed to read companion video: response body exceeds " + std::to_string(failure.cap) + " bytes";
        case FetchFailureKind::Empty:
            return "Failed to read companion video: response body was empty";
        case FetchFailureKind::File:
            return failure.detail;
    }
    return failure.detail;
}

}  // namespace

base::Result<std::string> cache_companion_video(const shell::App& app, const std::string& companion_id,
                                                const std::string& slot, const std::string& url) {
    // Both values become parts of file paths below, so they are checked before any folder is made.
    if (auto valid = validate_path_identifier(companion_id, "companion id"); !valid) return base::fail(valid.error());
    if (auto valid = validate_path_identifier(slot, "slot"); !valid) return base::fail(valid.error());
    auto cache = app.try_state<MediaCacheState>();
    if (!cache) return base::fail("the media cache is not set up");

    // The key has no slot in it, so clips of one companion are made one after another, even for
    // different slots.
    auto task_lock = cache->task_locks.lock_for(companion_id, "companion_video");
    if (!task_lock) return base::fail(task_lock.error());
    // Held until the function returns. A second request for the same clip waits here, then finds
    // the finished file below instead of downloading it again.
    std::lock_guard holding(**task_lock);

    auto layout = CacheLayout::for_user();
    if (!layout) return base::fail(layout.error());
    auto folder = layout->companion_videos_dir(companion_id);
    if (!folder) return base::fail(folder.error());
    {
        std::error_code error;
        fs::create_directories(*folder, error);
        if (error) return base::fail(error.message());
    }
    auto output = layout->companion_video_file(companion_id, slot);
    if (!output) return base::fail(output.error());
    // An empty clip from an interrupted run is a miss, not a cached file.
    if (is_nonempty_file(*output)) return path_text(*output);

    const fs::path staged = *folder / (slot + ".greenscreen.mp4");
    const auto options = download_fetch_options(app, *cache, AssetKind::TransitionVideo);
    if (auto fetched = fetch_to_file(url, staged, options); !fetched) return base::fail(fetch_failure_text(fetched.error()));

    if (auto keyed = key_downloaded_clip(app, staged, *output); !keyed) {
        // A partly written output is not empty and would be answered as a cached clip on the next
        // call.
        remove_quietly(*output);
        return base::fail("Green-screen removal failed: " + keyed.error().message);
    }
    return path_text(*output);
}

}  // namespace media
