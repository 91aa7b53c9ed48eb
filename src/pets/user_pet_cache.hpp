#pragma once
// The signed-in account's pet cache on disk (user_pets/<uid>.json under the
// user's data folder) and the rules that decide which account pet can play and
// which one becomes active when none is.
#include "base/result.hpp"
#include "core/pet_records.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pets {

inline constexpr const char* kUserPetsFolder = "user_pets";
inline constexpr std::size_t kMaxAccountUidBytes = 128;
inline constexpr std::size_t kMaxPetIdentifierLength = 160;

// The uid trimmed; "uid cannot be empty." or "uid contains invalid characters."
// (longer than 128 bytes, or anything but ASCII letters, digits, "-" and "_").
base::Result<std::string> validate_account_uid(std::string_view uid);

// A pet id that names a folder: 1 to 160 ASCII letters, digits, "-" or "_", so
// no id from the service or a page can reach outside the pet's own folder.
// The error is "Invalid pet id: <id>".
base::Status validate_pet_identifier(std::string_view id);

// <data folder>/user_pets/<validated uid>.json; nothing is created.
base::Result<std::filesystem::path> user_pet_cache_path(std::string_view uid);

// The file as written: pretty, two-space indent, no final line break.
std::string user_pet_cache_file_text(const UserPetCache& cache);

// The account's normalised cache. A missing file (or a folder in its place)
// reads as the empty cache; so does an unreadable one (logged) or one that does
// not parse. Only a bad uid or an unknown data folder fail.
base::Result<UserPetCache> read_user_pet_cache(std::string_view uid);

// Normalises the cache and writes it atomically, answering what was written.
// A write whose bytes equal the file's is skipped. An existing file that cannot
// be read or parsed is first kept beside it as "<uid>.json.corrupt" (replacing
// an older one), so no unreadable data is ever overwritten silently.
base::Result<UserPetCache> write_user_pet_cache(std::string_view uid, UserPetCache cache);

// The stem of a path's last component ("\" and "/" both separate): the name up
// to its last dot; a name without a dot, or whose only dot leads, is its own
// stem; a path ending in ".." has none.
std::optional<std::string> file_stem_of(std::string_view path);

// A pet plays when its override has a non-blank video, or generated videos
// whose stems cover the five clips the pet cannot stand without.
bool is_playable_user_pet(const UserPetCache& cache, const CachedServerPet& pet);

// Fills a missing active pet: the preferred id when that pet is ready or
// playable, else the first ready pet, else the first playable one. Answers the
// id it chose; nothing when the cache already had one or no pet qualifies.
std::optional<std::string> recover_active_user_pet(UserPetCache& cache, std::string_view preferred_id);

}  // namespace pets
