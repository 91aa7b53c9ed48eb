/*
 * Deletes what the app keeps on disk and in memory for one account. The entry point lets in only
 * the main window, validates the uid, drops the in-memory pet cache and then passes the data
 * folder on to the file purge. That step reads the account's cached pet list to learn which asset
 * folders to delete, so the list itself has to go last.
 */
#include "account/purge.hpp"

#include <algorithm>
#include <system_error>

#include "base/files.hpp"
#include "base/guarded.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/app_state.hpp"
#include "platform/folders.hpp"
#include "shell/app.hpp"

namespace account {
namespace {

// A missing file is already gone; anything else is the system's description.
base::Status remove_file(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return base::fail("could not remove " + path.string() + ": " + error.message());
    }
    return base::ok();
}

}  // namespace

base::Result<std::string> validate_account_uid(std::string_view uid) {
    const auto trimmed = base::trim_unicode_space(uid);
    if (trimmed.empty()) return base::fail("uid cannot be empty.");
    if (trimmed.size() > 128 || !std::all_of(trimmed.begin(), trimmed.end(), base::is_id_character)) {
        return base::fail("uid contains invalid characters.");
    }
    return std::string(trimmed);
}

bool purgeable_server_id(std::string_view server_id) {
    return !server_id.empty() && server_id.size() <= 160 &&
           std::all_of(server_id.begin(), server_id.end(), base::is_id_character);
}

// A missing, unreadable or malformed list gives no ids rather than an error, so the purge goes on
// without pet folders; only a failed read is logged. Pets without a text serverId are skipped.
std::vector<std::string> cached_server_ids(const std::filesystem::path& data_dir, const std::string& uid) {
    const auto path = data_dir / "user_pets" / (uid + ".json");
    std::vector<std::string> ids;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return ids;
    auto text = base::read_file(path);
    if (!text) {
        base::log_line("user-pet-cache", "failed to read " + path.string() + ": " + text.error());
        return ids;
    }
    auto parsed = base::parse_json(*text);
    if (!parsed || !parsed->is_object()) return ids;
    auto pets = parsed->find("userPets");
    if (pets == parsed->end() || !pets->is_array()) return ids;
    for (const auto& pet : *pets) {
        if (!pet.is_object()) continue;
        auto id = pet.find("serverId");
        if (id != pet.end() && id->is_string()) ids.push_back(id->get<std::string>());
    }
    return ids;
}

// Expects a uid that validate_account_uid has passed, since it is put into file names here without
// another check.
base::Status purge_account_files(const std::filesystem::path& data_dir, const std::string& uid) {
    for (const auto& server_id : cached_server_ids(data_dir, uid)) {
        // The id names a folder: anything that could step outside pets/ is passed over.
        if (!purgeable_server_id(server_id)) continue;
        const auto folder = data_dir / "pets" / server_id;
        std::error_code error;
        // Symbolic links inside are removed as links; what they point to stays.
        std::filesystem::remove_all(folder, error);
        // A folder that cannot be removed is logged and passed over; only the two files below
        // decide the returned status.
        if (error && error != std::errc::no_such_file_or_directory) {
            base::log_line("account", "could not remove pet assets " + folder.string() + ": " + error.message());
        }
    }
    const auto file = data_dir / "user_pets" / (uid + ".json");
    // Goes before the list itself: if this fails, the list is still there for the next attempt to
    // read.
    if (auto removed = remove_file(file.string() + ".corrupt"); !removed) return removed;
    return remove_file(file);
}

base::Status purge_account_local_data(const shell::App& app, const std::string& caller, const std::string& uid) {
    if (caller != "main") return base::fail("purge_account_local_data is not available to this window");
    auto valid = validate_account_uid(uid);
    if (!valid) return base::fail(valid.error());
    if (auto state = app.try_state<core::AppState>()) {
        auto held = state->account_pet_cache.lock();
        if (!held) return base::fail(std::string(base::kPoisonedLock));
        auto& slot = **held;
        // Another account's cache stays. The lock is released at the end of the enclosing block,
        // before any file is touched.
        if (slot && slot->uid == *valid) slot.reset();
    }
    auto folder = platform::roaming_data_dir();
    if (!folder) return base::fail(folder.error());
    return purge_account_files(*folder, *valid);
}

}  // namespace account
