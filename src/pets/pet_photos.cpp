/*
 * Copies chosen photos into a pet's own folder and hands back the new paths. For each photo the
 * path is checked, then the extension, then store_one reserves a free name and copies the content
 * over the reserved file. A call either stores the whole list or tries to remove what it had
 * stored so far, so a caller has no partial list to deal with.
 */
#include "pets/pet_photos.hpp"

#include "base/text.hpp"
#include "pets/user_pet_cache.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>

namespace pets {
namespace {

// Lower case and without the dot, because the extension is lowered before it is looked up here.
constexpr std::array<std::string_view, 6> kPhotoExtensions = {"jpg", "jpeg", "png", "webp", "heic", "heif"};

// The text after the last dot of the name; none for a name without a dot or
// whose only dot leads it.
// Creates the file only when no file of that name exists, so a stored photo is
// never replaced, whatever the clock says.
bool reserve_new_file(const std::filesystem::path& path) {
    // The "x" mode makes the check for an existing file and the creation one step. The file is
    // left empty and closed, holding the name until the copy fills it.
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

base::Result<std::filesystem::path> store_one(const std::filesystem::path& folder, const std::filesystem::path& source,
                                              const std::string& stem, const std::string& extension) {
    std::filesystem::path target;
    for (int attempt = 1;; ++attempt) {
        // The first attempt uses the bare stem and later ones add the attempt number:
        // "source-photo-1700-1.png", then "source-photo-1700-1-2.png", then
        // "source-photo-1700-1-3.png".
        const std::string name = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
        target = folder / (name + "." + extension);
        if (reserve_new_file(target)) break;
        std::error_code error;
        if (!std::filesystem::exists(target, error) || attempt >= 1000) {
            return base::fail(std::error_code(errno, std::generic_category()).message());
        }
    }
    std::error_code error;
    // Overwriting is needed because the target already exists as the empty file reserved above. It
    // cannot hit an earlier photo, since the reservation succeeds only for a new name.
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        std::filesystem::remove(target, error);
        return base::fail(error.message());
    }
    return target;
}

}  // namespace

base::Result<std::filesystem::path> pet_asset_dir(std::string_view pet_id) {
    // The id becomes a folder name, so it is checked before any path is built from it.
    if (auto valid = validate_pet_identifier(pet_id); !valid) return base::fail(valid.error());
    auto folder = platform::roaming_data_dir();
    if (!folder) return base::fail(folder.error());
    return *folder / "pets" / std::string(pet_id);
}

base::Result<std::vector<std::string>> copy_pet_photos(std::string_view pet_id, const std::vector<std::string>& paths,
                                                       std::uint64_t now_ms) {
    auto pet_folder = pet_asset_dir(pet_id);
    if (!pet_folder) return base::fail(pet_folder.error());
    const std::filesystem::path folder = *pet_folder / "source-photos";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return base::fail(error.message());

    std::vector<std::string> stored;
    // Every failure inside the loop leaves through here, so the copies already listed in stored
    // are removed before the error is returned.
    auto give_up = [&stored](std::string text) -> base::Result<std::vector<std::string>> {
        remove_pet_photos(stored);
        return base::fail(std::move(text));
    };
    std::size_t position = 0;
    for (const auto& given : paths) {
        const std::filesystem::path source{std::string(base::trim_unicode_space(given))};
        // A path that cannot be examined counts as not found too, because the error code form
        // answers false instead of throwing.
        if (!std::filesystem::is_regular_file(source, error)) return give_up("Pet photo not found: " + source.string());
        auto extension = base::extension_of(source.native());
        if (!extension) return give_up("Pet photo must have a file extension.");
        // Counts from 1 in the order given. With now_ms 1700, a second photo "cat.PNG" is stored
        // as "source-photo-1700-2.png".
        ++position;
        const std::string lowered = base::ascii_lower(*extension);
        if (std::find(kPhotoExtensions.begin(), kPhotoExtensions.end(), lowered) == kPhotoExtensions.end()) {
            return give_up("Pet photos must be JPEG, PNG, WEBP, HEIC, or HEIF files.");
        }
        auto target = store_one(folder, source,
                                "source-photo-" + std::to_string(now_ms) + "-" + std::to_string(position), lowered);
        if (!target) return give_up(target.error());
        stored.push_back(target->string());
    }
    return stored;
}

void remove_pet_photos(const std::vector<std::string>& stored) {
    for (const auto& path : stored) {
        // A fresh error code for each path, so one file that cannot be removed does not stop the
        // rest.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}

}  // namespace pets
