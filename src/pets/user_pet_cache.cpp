/*
 * Keeps one JSON file of account pets per uid and works out which of those pets can be active.
 * Reading is forgiving: a missing or unusable file gives an empty cache, and errors are left for a
 * bad uid or an unavailable data folder. Writing is strict: it normalizes, skips identical
 * content, moves an unusable file aside and then replaces the file atomically. The functions at
 * the end work on a cache in memory, so a recovered active pet reaches the disk only if the caller
 * writes the cache.
 */
#include "pets/user_pet_cache.hpp"

#include "base/atomic_file.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/pet_normalize.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <array>
#include <system_error>

namespace pets {
namespace {

bool names_regular_file(const std::filesystem::path& path) {
    // A path that cannot be examined is treated like one with no file, without throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && !error;
}

bool has_ready_status(const CachedServerPet& pet) { return pet.generation_status == "ready"; }

// The clips a pet needs to be playable when it has no single pet video; all five must be there.
constexpr std::array<std::string_view, 5> kRequiredClipStems = {
    "05-idle-sphinx-blink", "18-tr-sphinx-to-sit", "19-tr-sit-to-sphinx", "20-tr-sit-to-stand", "21-tr-stand-to-sit",
};

// A file that exists but does not read back as a cache is evidence, and may be
// the user's only copy of their pets: it is moved aside, never overwritten.
base::Status keep_unusable_cache_file(const std::filesystem::path& path) {
    if (!names_regular_file(path)) return base::ok();
    // A file that reads and parses is left in place for the write that follows to replace.
    if (auto text = base::read_file(path); text && read_user_pet_cache_text(*text)) return base::ok();
    // The suffix goes after the full name, so "u1.json" is kept as "u1.json.corrupt".
    const std::filesystem::path kept(path.native() + ".corrupt");
    if (auto moved = base::replace_file(path, kept); !moved) {
        return base::fail("cannot keep the unreadable " + path.filename().string() + " aside: " + moved.error());
    }
    base::log_line("user-pet-cache", "kept the unreadable " + path.string() + " as " + kept.string());
    return base::ok();
}

}  // namespace

// Answers the trimmed uid, and callers must go on with that text, not with their input. The length
// limit counts bytes after trimming.
base::Result<std::string> validate_account_uid(std::string_view uid) {
    const std::string_view trimmed = base::trim_unicode_space(uid);
    if (trimmed.empty()) return base::fail("uid cannot be empty.");
    if (trimmed.size() > kMaxAccountUidBytes || !std::all_of(trimmed.begin(), trimmed.end(), base::is_id_character)) {
        return base::fail("uid contains invalid characters.");
    }
    return std::string(trimmed);
}

// Unlike the account uid, the id is not trimmed: it is used exactly as given or refused.
base::Status validate_pet_identifier(std::string_view id) {
    if (id.empty() || id.size() > kMaxPetIdentifierLength ||
        !std::all_of(id.begin(), id.end(), base::is_id_character)) {
        return base::fail("Invalid pet id: " + std::string(id));
    }
    return base::ok();
}

base::Result<std::filesystem::path> user_pet_cache_path(std::string_view uid) {
    // The uid becomes the file name, so it is checked before the path is built. " u1 " and "u1"
    // lead to the same "u1.json".
    auto valid = validate_account_uid(uid);
    if (!valid) return base::fail(valid.error());
    auto folder = platform::roaming_data_dir();
    if (!folder) return base::fail(folder.error());
    return *folder / kUserPetsFolder / (*valid + ".json");
}

std::string user_pet_cache_file_text(const UserPetCache& cache) {
    // Every text the readers produce is valid UTF-8 already; replacing keeps the write infallible.
    return user_pet_cache_json(cache).dump(2, ' ', false, base::Json::error_handler_t::replace);
}

base::Result<UserPetCache> read_user_pet_cache(std::string_view uid) {
    auto path = user_pet_cache_path(uid);
    if (!path) return base::fail(path.error());
    if (!names_regular_file(*path)) return UserPetCache{};
    auto text = base::read_file(*path);
    if (!text) {
        base::log_line("user-pet-cache", "failed to read " + path->string() + ": " + text.error());
        return UserPetCache{};
    }
    auto cache = read_user_pet_cache_text(*text);
    // The unusable file stays where it is. Reading does not move it; the next write does, through
    // keep_unusable_cache_file.
    if (!cache) return UserPetCache{};
    return normalize_user_pet_cache(std::move(*cache));
}

base::Result<UserPetCache> write_user_pet_cache(std::string_view uid, UserPetCache cache) {
    UserPetCache normalized = normalize_user_pet_cache(std::move(cache));
    auto path = user_pet_cache_path(uid);
    if (!path) return base::fail(path.error());
    const std::string text = user_pet_cache_file_text(normalized);
    // The comparison uses the normalized text, so saving an unchanged cache does not touch the
    // file.
    if (names_regular_file(*path)) {
        if (auto current = base::read_file(*path); current && *current == text) return normalized;
    }
    // This must succeed before the write. If the unusable file cannot be moved aside, the save
    // fails and that file is left in place.
    if (auto kept = keep_unusable_cache_file(*path); !kept) return base::fail(kept.error());
    if (auto written = base::persist_file_atomically(*path, text); !written) return base::fail(written.error());
    return normalized;
}

std::optional<std::string> file_stem_of(std::string_view path) {
    // Both separators are accepted on any platform. "clips\05-idle-sphinx-blink.mp4" gives
    // "05-idle-sphinx-blink", "a.b.mp4" gives "a.b", ".hidden" stays whole, and a path ending in a
    // separator has no stem.
    const auto separator = path.find_last_of("/\\");
    const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    if (name.empty() || name == "..") return std::nullopt;
    if (name == ".") return std::string(name);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

// Playability is judged from the local overrides alone, so a pet without an entry there is not
// playable, whatever its status. A pet video path that is not blank is enough; otherwise each
// required stem must match some generated clip, in any folder and with any extension. The paths
// are compared as text and the files are not looked up.
bool is_playable_user_pet(const UserPetCache& cache, const CachedServerPet& pet) {
    auto found = cache.user_pet_overrides.find(pet.server_id);
    if (found == cache.user_pet_overrides.end()) return false;
    const UserPetOverride& entry = found->second;
    if (entry.pet_video_path && !base::trim_unicode_space(*entry.pet_video_path).empty()) return true;
    return std::all_of(kRequiredClipStems.begin(), kRequiredClipStems.end(), [&](std::string_view stem) {
        return std::any_of(entry.generated_video_paths.begin(), entry.generated_video_paths.end(),
                           [&](const std::string& path) { return file_stem_of(path) == stem; });
    });
}

// Fills in an active pet only when there is none, and answers its id when it did so. No answer
// means either that one was already active or that no pet qualified.
std::optional<std::string> recover_active_user_pet(UserPetCache& cache, std::string_view preferred_id) {
    if (cache.active_pet_id) return std::nullopt;
    const std::string_view preferred = base::trim_unicode_space(preferred_id);
    const CachedServerPet* chosen = nullptr;
    if (!preferred.empty()) {
        for (const auto& pet : cache.user_pets) {
            // The preferred pet must still be ready or playable. With A neither and B ready,
            // preferring "A" chooses B through the next step.
            if (pet.server_id == preferred && (has_ready_status(pet) || is_playable_user_pet(cache, pet))) {
                chosen = &pet;
                break;
            }
        }
    }
    // A ready pet wins over a playable one even when the playable one comes earlier in the list.
    if (chosen == nullptr) {
        auto ready = std::find_if(cache.user_pets.begin(), cache.user_pets.end(), has_ready_status);
        if (ready != cache.user_pets.end()) chosen = &*ready;
    }
    if (chosen == nullptr) {
        for (const auto& pet : cache.user_pets) {
            if (is_playable_user_pet(cache, pet)) {
                chosen = &pet;
                break;
            }
        }
    }
    if (chosen == nullptr) return std::nullopt;
    // chosen points into cache.user_pets, so that list must not change between the search and this
    // use.
    cache.active_pet_id = chosen->server_id;
    return chosen->server_id;
}

}  // namespace pets
