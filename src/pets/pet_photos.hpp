#pragma once
// Copying the photos a user chose into a pet's own folder
// (<data folder>/pets/<pet id>/source-photos), under names of the program's own.
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pets {

// <data folder>/pets/<pet id>, after the pet id passed the identifier check.
base::Result<std::filesystem::path> pet_asset_dir(std::string_view pet_id);

// Copies each photo (path trimmed; JPEG, PNG, WEBP, HEIC or HEIF by extension)
// to "source-photo-<now_ms>-<n>.<ext>", taking the next free name rather than
// replacing a stored photo, and answers the stored paths in order. The folder
// is created even for no photos. On failure the copies made by this call are
// removed again and the error names the photo: "Pet photo not found: <path>",
// "Pet photo must have a file extension.", "Pet photos must be JPEG, PNG,
// WEBP, HEIC, or HEIF files.", or the system's text.
base::Result<std::vector<std::string>> copy_pet_photos(std::string_view pet_id, const std::vector<std::string>& paths,
                                                       std::uint64_t now_ms);

// Removes stored photos (best effort), for a save that failed after copying.
void remove_pet_photos(const std::vector<std::string>& stored);

}  // namespace pets
