#include "system/launch_at_login.hpp"

#include <algorithm>
#include <functional>
#include <string>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "shell/app.hpp"

namespace system_integration {
namespace {


void log_startup(const std::string& text) { base::log_line("startup", text); }

bool carries_arguments(const std::vector<std::string>& command, const std::vector<std::string>& wanted) {
    // The program path comes first and never counts as one of its own arguments.
    const auto first_argument = command.empty() ? command.end() : command.begin() + 1;
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& argument) {
        return std::find(first_argument, command.end(), argument) != command.end();
    });
}

struct StartupLogs {
    const char* writer_poisoned;
    const char* settings_poisoned;
    const char* persist_failed;
};

constexpr StartupLogs kInitialLogs{"failed to lock settings writer for initial autostart: ",
                                   "failed to lock settings for initial autostart: ",
                                   "failed to persist initial autostart setting: "};
constexpr StartupLogs kSyncLogs{"failed to lock settings writer for autostart sync: ",
                                "failed to lock settings for autostart sync: ",
                                "failed to persist autostart setting: "};

// Changes the settings and writes them; `change` answers false when there is
// nothing to write. Not normalised and not announced: the tray is built later in the
// setup step from the settings as left here. Memory keeps the change even when the
// file could not be written, as it mirrors the login entry the system holds.
void update_settings_at_startup(const shell::App& app, const StartupLogs& logs,
                                const std::function<bool(core::Settings&)>& change) {
    core::SettingsWrite how;
    how.normalize = false;
    how.announce = core::SettingsAnnounce::none;
    how.keep_when_unwritten = true;
    auto written =
        core::write_settings(app, how, [&](core::Settings& copy) -> base::Result<bool> { return change(copy); });
    if (written) return;
    const auto& fault = written.error();
    switch (fault.step) {
        case core::SettingsWriteStep::writer_lock: return log_startup(logs.writer_poisoned + fault.text);
        case core::SettingsWriteStep::file: return log_startup(logs.persist_failed + fault.text);
        default: return log_startup(logs.settings_poisoned + fault.text);
    }
}

void enable_by_default(const shell::App& app) {
    AutostartEntryCheck check{false, false};
    if (auto applied = apply_launch_at_startup(app, true)) {
        check = migrate_autostart_entry(app, *applied);
    } else {
        log_startup("failed to enable default autostart: " + applied.error());
    }
    // A state the store could not tell is not reported as enabled.
    const bool enabled = check.enabled.value_or(false);
    update_settings_at_startup(app, kInitialLogs, [&](core::Settings& settings) {
        settings.launch_at_startup = enabled;
        if (enabled && check.settled) settings.launch_at_startup_migration_version = 1;
        return true;
    });
}

void copy_system_state(const shell::App& app) {
    auto reported = login_entry_store(app)->is_enabled();
    if (!reported) return log_startup("failed to read system autostart setting: " + reported.error());
    const auto check = migrate_autostart_entry(app, *reported);
    // The repair already logged why the state is unknown; the settings keep theirs.
    if (!check.enabled) return;
    const bool enabled = *check.enabled;
    update_settings_at_startup(app, kSyncLogs, [&](core::Settings& settings) {
        if (settings.launch_at_startup == enabled) return false;
        settings.launch_at_startup = enabled;
        return true;
    });
}

}  // namespace

void set_login_entry_store(const shell::App& app, std::shared_ptr<platform::LoginEntryStore> store) {
    app.manage(std::move(store));
}

std::shared_ptr<platform::LoginEntryStore> login_entry_store(const shell::App& app) {
    if (auto installed = app.try_state<platform::LoginEntryStore>()) return installed;
    return std::make_shared<platform::XdgLoginEntryStore>(
        // The program's icon is installed under its identifier (data/icons/).
        platform::LoginEntryIdentity{app.config().identifier, app.config().product_name, app.config().identifier});
}

base::Result<bool> apply_launch_at_startup(const shell::App& app, bool wanted) {
    auto store = login_entry_store(app);
    auto current = store->is_enabled();
    if (!current) return base::fail(current.error());
    if (*current == wanted) return wanted;
    auto changed = wanted ? store->enable(app.launch_at_login_args()) : store->disable();
    if (!changed) return base::fail(changed.error());
    return store->is_enabled();
}

base::Result<base::Json> set_launch_at_startup(const shell::App& app, bool enabled) {
    auto state = app.try_state<core::AppState>();
    // Checked before the entry changes, so a refusal leaves the system untouched too.
    if (!state) return base::fail("the application state is not ready");
    auto reported = apply_launch_at_startup(app, enabled);
    if (!reported) return base::fail(reported.error());
    auto changed = core::change_settings(app, [&](core::Settings& settings) {
        settings.launch_at_startup = *reported;
        settings.launch_at_startup_migration_version = 1;
    });
    if (!changed) return base::fail(changed.error());
    return core::settings_snapshot(*state);
}

AutostartEntryCheck migrate_autostart_entry(const shell::App& app, bool enabled) {
    if (!enabled) return {false, true};
    auto store = login_entry_store(app);
    auto command = store->entry_command();
    if (!command) {
        log_startup("failed to inspect enabled autostart entry: " + command.error());
        return {true, false};
    }
    if (carries_arguments(*command, app.launch_at_login_args())) return {true, true};

    // An entry from before the argument existed would open the main window at every login.
    auto rewritten = store->enable(app.launch_at_login_args());
    if (!rewritten) log_startup("failed to migrate enabled autostart entry: " + rewritten.error());
    auto reported = store->is_enabled();
    if (!reported) {
        log_startup("failed to migrate enabled autostart entry: " + reported.error());
        return {std::nullopt, false};
    }
    return {*reported, rewritten.has_value()};
}

base::Status sync_autostart_at_startup(shell::App& app, const core::SettingsLoad& load) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    if (load.first_run || load.launch_at_startup_migration_pending) {
        enable_by_default(app);
    } else {
        copy_system_state(app);
    }
    return base::ok();
}

}  // namespace system_integration
