/*
 * Keeps one JSON record per account and answers whether its tutorial was already seen. Reading and
 * writing both go through assistant_tutorial_progress_path, so they agree on the file. The two
 * functions that take a caller check it and hand on to the plain ones, which check no caller.
 */
#include "assistant/tutorial_progress.hpp"

#include <cerrno>

#include "base/atomic_file.hpp"
#include "base/files.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "platform/device_files.hpp"
#include "platform/folders.hpp"

namespace assistant {
namespace {

constexpr const char* kUnavailable = "Tutorial progress unavailable";

// Keys in alphabetical order, as the file has always been written.
base::Json sorted(const base::Json& record) {
    // Only the top level is reordered, so version then status becomes status then version; a value
    // that isn't an object comes back as it is.
    if (!record.is_object()) return record;
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    base::Json out = base::Json::object();
    for (const auto& key : keys) out[key] = record[key];
    return out;
}

// Just ENOENT counts as missing; a refused permission, say, still reaches the caller as a read
// error.
bool missing(const std::filesystem::path& path) {
    const auto info = platform::stat_path(path, true);
    return !info && info.error().value() == ENOENT;
}

}  // namespace

base::Result<std::filesystem::path> assistant_tutorial_progress_path(const std::string& account_id) {
    const auto trimmed = base::trim_unicode_space(account_id);
    if (trimmed.empty()) return base::fail("Tutorial account is required");
    // Hashed after trimming, so an id with stray spaces around it leads to the same file as the
    // bare id.
    const auto digest = base::sha256(trimmed);
    auto folder = platform::roaming_data_dir();
    if (!folder) return base::fail(folder.error());
    return *folder / "assistant-tutorial" / (base::hex_lower(digest) + ".json");
}

base::Result<bool> read_assistant_tutorial_status(const std::string& account_id) {
    auto path = assistant_tutorial_progress_path(account_id);
    if (!path) return base::fail(path.error());
    auto bytes = base::read_file(*path);
    if (!bytes) {
        if (missing(*path)) return false;
        return base::fail(bytes.error());
    }
    auto value = base::parse_json(*bytes);
    // A damaged record counts as not shown, so mark_tutorial_shown_once replaces it rather than
    // failing.
    if (!value || !value->is_object()) return false;
    auto status = value->find("status");
    if (status == value->end() || !status->is_string()) return false;
    const auto& word = status->get_ref<const std::string&>();
    return word == "shown" || word == "completed" || word == "skipped";
}

base::Status write_assistant_tutorial_progress(const std::string& account_id, const base::Json& record) {
    auto path = assistant_tutorial_progress_path(account_id);
    if (!path) return base::fail(path.error());
    auto text = base::to_compact_json(sorted(record));
    if (!text) return base::fail(text.error());
    return base::persist_file_atomically(*path, *text);
}

base::Result<bool> mark_tutorial_shown_once(const std::string& account_id) {
    auto shown = read_assistant_tutorial_status(account_id);
    if (!shown) return base::fail(shown.error());
    // A recorded completed or skipped is kept, not turned back into shown. The first call for a
    // new account writes and gives true; a second finds shown and gives false.
    if (*shown) return false;
    base::Json record = base::Json::object();
    record["status"] = "shown";
    record["version"] = 2;
    if (auto written = write_assistant_tutorial_progress(account_id, record); !written) {
        return base::fail(written.error());
    }
    return true;
}

base::Result<bool> has_shown_assistant_tutorial(const std::string& caller, const std::string& account_id) {
    // Refused before the account id is looked at.
    if (caller != "main") return base::fail(kUnavailable);
    return read_assistant_tutorial_status(account_id);
}

base::Result<bool> mark_assistant_tutorial_shown(const std::string& caller, const std::string& account_id) {
    if (caller != "main") return base::fail(kUnavailable);
    return mark_tutorial_shown_once(account_id);
}

}  // namespace assistant
