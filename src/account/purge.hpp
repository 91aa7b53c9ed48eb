#pragma once
// Removing what the program keeps on disk for one account once it is deleted:
// the media folders of its pets and its pet list file.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace shell {
class App;
}

namespace account {

// The trimmed uid: 1 to 128 bytes of ASCII letters, digits, "-" and "_".
base::Result<std::string> validate_account_uid(std::string_view uid);

// A pet folder name the purge may remove: 1 to 160 bytes of letters, digits, "-" and "_".
bool purgeable_server_id(std::string_view server_id);

// The serverIds of the account's pet list file; a missing or unparsable file has none.
std::vector<std::string> cached_server_ids(const std::filesystem::path& data_dir, const std::string& uid);

// Removes pets/<serverId>/ of every qualifying pet in user_pets/<uid>.json, then
// that file and the ".corrupt" copy kept beside it. Folders that cannot be removed
// are logged and passed over; only the pet list file decides the answer.
base::Status purge_account_files(const std::filesystem::path& data_dir, const std::string& uid);

// The page command (main window only): validates the uid, drops the held pet cache
// when it is that account's, then purges the files.
base::Status purge_account_local_data(const shell::App& app, const std::string& caller, const std::string& uid);

}  // namespace account
