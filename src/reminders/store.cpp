#include "reminders/store.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "platform/folders.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace reminders {
namespace {

constexpr std::uint64_t kVisibleAutoDismissMs = 600'000;

base::Result<base::Json> read_state_file(const std::filesystem::path& path) {
    auto bytes = base::read_file(path);
    if (!bytes) return base::fail(bytes.error());
    auto parsed = base::parse_json(*bytes);
    if (!parsed) return base::fail(parsed.error());
    if (!parsed->is_object()) return base::fail("invalid type: expected struct ReminderStateFile");
    auto version = parsed->find("schemaVersion");
    if (version == parsed->end() || !version->is_number_unsigned()) {
        return base::fail("missing field `schemaVersion`");
    }
    if (version->get<std::uint64_t>() != kReminderSchemaVersion) {
        return base::fail("unsupported reminder state schema version " + std::to_string(version->get<std::uint64_t>()));
    }
    return *parsed;
}

// Nothing waits in the delivery queue across a restart, and a visible group always
// has a time at which it leaves the screen.
void repair_after_load(base::Json& accounts, std::uint64_t now_ms) {
    for (auto& [id, account] : accounts.items()) {
        if (!account.is_object()) continue;
        account["queued"] = base::Json::array();
        auto visible = account.find("visible");
        const bool has_visible = visible != account.end() && visible->is_array() && !visible->empty();
        if (has_visible) {
            if (!account.contains("autoDismissAtMs") || account["autoDismissAtMs"].is_null()) {
                account["autoDismissAtMs"] = now_ms + kVisibleAutoDismissMs;
            }
        } else {
            account.erase("autoDismissAtMs");
        }
    }
}

}  // namespace

void load_reminder_state(shell::App& app) {
    auto folder = platform::roaming_data_dir();
    if (!folder) {
        base::log_line("reminders", "failed to resolve state path: " + folder.error());
        return;
    }
    const auto path = *folder / kReminderStateFileName;
    auto state = app.try_state<ReminderState>();
    if (!state) return;
    auto store = state->store.lock();
    if (!store) {
        base::log_line("reminders", "state lock poisoned during initialization");
        return;
    }
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) return;
    auto loaded = read_state_file(path);
    if (!loaded) {
        (*store)->load_error = loaded.error();
        base::log_line("reminders", "refusing to overwrite unreadable state: " + loaded.error());
        return;
    }
    base::Json accounts = loaded->value("accounts", base::Json::object());
    if (!accounts.is_object()) accounts = base::Json::object();
    repair_after_load(accounts, runtime::unix_time_ms(app.runtime().clock().wall_now()));
    (*store)->accounts = std::move(accounts);
    (*store)->load_error.reset();
}

}  // namespace reminders
