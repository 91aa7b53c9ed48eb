/*
 * Stores a user's own pet video in the app's data folder, switches back from it, and opens stored
 * files on the desktop. An import checks the source first, then copies it, and only after that
 * changes settings and the pet's cache, so a rejected file alters nothing and a recorded path
 * refers to a finished copy. Going back only clears the recorded path. Both of these end by
 * enabling the pet and returning a fresh settings snapshot. Opening resolves the path to its real
 * location before deciding whether it belongs to the pets folder.
 */
#include "media/video_import.hpp"

#include "base/atomic_file.hpp"
#include "base/guarded.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "media/cache_layout.hpp"
#include "pets/account_pets.hpp"
#include "pets/pet_enabled.hpp"
#include "shell/app.hpp"
#include "shell/opener.hpp"

#include <array>
#include <cstdio>
#include <system_error>

namespace media {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kVideoExtensions = {"mov", "mp4", "webm"};

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Copies `source` to `target` through a staged file created fresh beside it
// (never one that exists), renamed over `target` once whole.
base::Status copy_into_place(const fs::path& source, const fs::path& target) {
    std::error_code error;
    // Compares the files themselves rather than the path text, so the stored video reached through
    // a link also counts as already in place. On a first import the target does not exist and the
    // comparison is skipped.
    if (fs::exists(target, error) && fs::equivalent(source, target, error) && !error) return base::ok();

    // A name left by an import that was cut short is passed over, never reused.
    fs::path staged;
    for (int attempt = 1;; ++attempt) {
        // The staged name shares the target's folder, so the final rename stays within one
        // directory. For current-pet.mp4 the first try is .current-pet.mp4.import-1, and if that
        // exists the next is .current-pet.mp4.import-2.
        staged = target.parent_path() / ("." + target.filename().string() + ".import-" + std::to_string(attempt));
        // The "x" mode makes the open fail when the name exists, so testing for the name and
        // claiming it are one step and two imports cannot take the same file.
        std::FILE* file = std::fopen(staged.c_str(), "wbx");
        if (file != nullptr) {
            std::fclose(file);
            break;
        }
        // Only a taken name leads to another try. Any other error, such as a folder without write
        // permission, ends the loop at once, and so does the hundredth taken name.
        if (errno != EEXIST || attempt >= 100) return base::fail(error_text(errno));
    }
    // The loop has just created the staged file empty, so without overwrite_existing the copy
    // would fail on it.
    fs::copy_file(source, staged, fs::copy_options::overwrite_existing, error);
    if (error) {
        std::error_code ignored;
        fs::remove(staged, ignored);
        return base::fail(error.message());
    }
    if (auto moved = base::replace_file(staged, target); !moved) {
        std::error_code ignored;
        fs::remove(staged, ignored);
        return moved;
    }
    return base::ok();
}

// Whether `inner` is `outer` or lies below it, compared component by component.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    auto in = inner.begin();
    for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
        if (out->empty()) continue;  // a trailing separator
        if (in == inner.end() || *in != *out) return false;
    }
    return true;
}

}  // namespace

std::string file_uri(const fs::path& absolute) {
    return "file://" +
           base::percent_encode(absolute.native(), [](char c) { return base::is_uri_unreserved(c) || c == '/'; });
}

base::Result<base::Json> import_pet_video_path(const shell::App& app, const std::string& path) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");

    const std::string trimmed(base::trim_unicode_space(path));
    const fs::path source(trimmed);
    std::error_code error;
    if (!fs::is_regular_file(source, error)) return base::fail("Pet video not found: " + trimmed);
    const auto extension = base::extension_of(source.native());
    if (!extension || !base::is_valid_utf8(*extension)) return base::fail("Pet video must have a file extension.");
    // Lowercased for both the comparison and the stored name, so Clip.MOV is accepted and saved as
    // current-pet.mov.
    const std::string lowered = base::ascii_lower(*extension);
    if (std::find(kVideoExtensions.begin(), kVideoExtensions.end(), lowered) == kVideoExtensions.end()) {
        return base::fail("Pet video must be a .mov, .mp4, or .webm file.");
    }

    auto pet_id = pets::current_account_pet(*state);
    if (!pet_id) return base::fail(pet_id.error());
    auto layout = CacheLayout::for_user();
    if (!layout) return base::fail(layout.error());
    auto folder = layout->pet_dir(*pet_id);
    if (!folder) return base::fail(folder.error());
    fs::create_directories(*folder, error);
    if (error) return base::fail(error.message());
    // The name depends on the extension, so an .mp4 import does not replace an earlier
    // current-pet.webm. The path recorded below decides which one is used.
    const fs::path target = *folder / ("current-pet." + lowered);
    if (auto copied = copy_into_place(source, target); !copied) return base::fail(copied.error());

    // The steps from here on run in sequence without undoing earlier ones: if recording the path
    // fails, the copied file and the changed setting remain.
    if (auto shown = core::change_settings(app, [](core::Settings& settings) { settings.pet_enabled = true; });
        !shown) {
        return base::fail(shown.error());
    }
    if (auto recorded = pets::set_account_pet_video_path(*state, *pet_id, path_text(target)); !recorded) {
        return base::fail(recorded.error());
    }
    if (auto enabled = pets::enable_pet_setting(app); !enabled) return base::fail(enabled.error());
    return core::settings_snapshot(*state);
}

base::Result<base::Json> use_default_pet_video(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    auto pet_id = pets::current_account_pet(*state);
    if (!pet_id) return base::fail(pet_id.error());
    auto updated = pets::update_account_pet_cache(*state, [&](const std::string&, pets::UserPetCache& cache) {
        // A pet without an override entry is left without one; find avoids adding an empty entry
        // as operator[] would.
        if (auto found = cache.user_pet_overrides.find(*pet_id); found != cache.user_pet_overrides.end()) {
            found->second.pet_video_path.reset();
        }
        return base::ok();
    });
    if (!updated) return base::fail(updated.error());
    if (auto enabled = pets::enable_pet_setting(app); !enabled) return base::fail(enabled.error());
    return core::settings_snapshot(*state);
}

base::Status open_asset_path(const shell::App& app, const std::string& path) {
    const std::string trimmed(base::trim_unicode_space(path));
    std::error_code error;
    if (!fs::is_regular_file(fs::path(trimmed), error)) return base::fail("Preview asset does not exist: " + trimmed);
    // Resolves links and ".." parts, so a link inside the pets folder that points elsewhere is
    // judged by where it leads.
    const fs::path file = fs::canonical(trimmed, error);
    if (error) return base::fail(error.message());
    auto layout = CacheLayout::for_user();
    if (!layout) return base::fail(layout.error());
    // The root is resolved the same way, otherwise a data folder reached through a link would
    // never match the resolved file. This fails when the pets folder does not exist.
    const fs::path pets_root = fs::canonical(layout->pets_root(), error);
    if (error) return base::fail(error.message());
    if (!lies_within(file, pets_root)) {
        return base::fail("You can only preview pet assets generated or imported by the app.");
    }
    if (auto opened = shell::open_on_desktop(app, file_uri(file)); !opened) {
        return base::fail("Failed to open preview: " + opened.error());
    }
    return base::ok();
}

}  // namespace media
