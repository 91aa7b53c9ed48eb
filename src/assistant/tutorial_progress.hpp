#pragma once
// Whether an account has been shown the assistant tutorial: one small file per
// account in "assistant-tutorial" under the data folder, named by the SHA-256 of the
// trimmed account id so that the folder holds no account ids in the clear.
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace assistant {

base::Result<std::filesystem::path> assistant_tutorial_progress_path(const std::string& account_id);
// True when the file records "shown", "completed" or "skipped"; a missing or unreadable
// JSON file is false, any other read failure its error text.
base::Result<bool> read_assistant_tutorial_status(const std::string& account_id);
// Compact JSON, written whole or not at all.
base::Status write_assistant_tutorial_progress(const std::string& account_id, const base::Json& record);
// Writes {"status":"shown","version":2} unless a status is recorded; true when it wrote.
base::Result<bool> mark_tutorial_shown_once(const std::string& account_id);

// Command bodies.
base::Result<bool> has_shown_assistant_tutorial(const std::string& caller, const std::string& account_id);
base::Result<bool> mark_assistant_tutorial_shown(const std::string& caller, const std::string& account_id);

}  // namespace assistant
