/*
 * Takes a change of the settings through one sequence: copy the record, change the copy, write it
 * to disk, put it into memory, then tell the tray and the pages. write_settings holds that
 * sequence; change_settings runs it with the defaults for complete_onboarding and set_locale,
 * while save_settings turns the announcement off and makes its own. The writer lock spans the
 * change, and inside it the settings lock is held just for the copy and for the swap, so readers
 * do not wait for the disk. Announcing comes after both are released, because the snapshot takes
 * the settings lock again.
 */
#include "core/settings_changes.hpp"

#include "base/guarded.hpp"
#include "core/app_state.hpp"
#include "core/locale_config.hpp"
#include "shell/app.hpp"

namespace core {
namespace {

base::Result<base::Json> poisoned() { return base::fail(std::string(base::kPoisonedLock)); }

}  // namespace

base::Result<Settings> clone_settings(AppState& state) {
    auto settings = state.settings.lock();
    if (!settings) return base::fail(std::string(base::kPoisonedLock));
    return clone_settings_record(**settings);
}

base::Result<base::Json> settings_snapshot(AppState& state) {
    // The settings lock is already released when this returns, so it is not held together with the
    // pet cache lock taken below. The two halves of the snapshot may therefore stem from slightly
    // different moments.
    auto settings = clone_settings(state);
    if (!settings) return base::fail(settings.error());
    base::Json snapshot = base::Json::object();
    // Both account keys start as null, so the pages find them even when no account cache is held.
    snapshot["accountUid"] = nullptr;
    snapshot["settings"] = serialize_settings(*settings);
    snapshot["userPetCache"] = nullptr;
    auto cache = state.account_pet_cache.lock();
    if (!cache) return poisoned();
    if (**cache) {
        snapshot["accountUid"] = (**cache)->uid;
        snapshot["userPetCache"] = pets::user_pet_cache_json((**cache)->cache);
    }
    return snapshot;
}

void bump_settings_revision(SettingsRevision& revision) { revision.revision += 1; }

void emit_settings_changed(const shell::App& app) {
    auto state = app.try_state<AppState>();
    if (!state) return;
    // A poisoned revision lock skips the count but not the event. The lock ends with this
    // statement, before the snapshot takes its own; if the snapshot then fails, the revision has
    // moved on and nothing is sent.
    if (auto revision = state->settings_revision.lock()) bump_settings_revision(**revision);
    auto snapshot = settings_snapshot(*state);
    if (!snapshot) return;
    (void)app.emit("settings://changed", *snapshot);
}

void add_change_listener(const shell::App& app, ChangeListener listener) {
    auto state = app.try_state<AppState>();
    if (!state) return;
    if (auto listeners = state->change_listeners.lock()) (*listeners)->push_back(std::move(listener));
}

void notify_change_listeners(const shell::App& app) {
    auto state = app.try_state<AppState>();
    if (!state) return;
    std::vector<ChangeListener> listeners;
    // Copied out, so a listener that adds another never runs under the lock.
    if (auto held = state->change_listeners.lock()) listeners = **held;
    for (const auto& listener : listeners) listener(app);
}

std::expected<SettingsWritten, SettingsWriteFault> write_settings(const shell::App& app, const SettingsWrite& how,
                                                                  const SettingsChange& change) {
    using Fault = std::unexpected<SettingsWriteFault>;
    const auto fault = [](SettingsWriteStep step, std::string text) {
        return Fault(SettingsWriteFault{step, std::move(text)});
    };
    auto state = app.try_state<AppState>();
    if (!state) return fault(SettingsWriteStep::state, "the application state is not ready");
    {
        // Held to the end of this block, so two writers cannot copy the same record and lose one
        // another's change.
        auto writer = state->settings_writer.lock();
        if (!writer) return fault(SettingsWriteStep::writer_lock, std::string(base::kPoisonedLock));
        if (how.veto) {
            auto refused = how.veto();
            if (!refused) return fault(SettingsWriteStep::veto, refused.error());
            // A veto is an answer, not a fault: the caller gets a success value and can tell it
            // from a failed write.
            if (*refused) return SettingsWritten::vetoed;
        }
        Settings copy;
        {
            auto settings = state->settings.lock();
            if (!settings) return fault(SettingsWriteStep::settings_lock, std::string(base::kPoisonedLock));
            copy = clone_settings_record(**settings);
        }
        // Works on the copy with the settings lock free. An error or a false answer drops the
        // copy, so a half-made change does not reach memory or disk.
        auto wanted = change(copy);
        if (!wanted) return fault(SettingsWriteStep::change, wanted.error());
        if (!*wanted) return SettingsWritten::unchanged;
        if (how.normalize) copy = normalize_settings(std::move(copy));
        // Memory takes the new values only once they are on disk, so the two never
        // disagree after a failed write.
        auto written = persist_settings(copy);
        if (!written && !how.keep_when_unwritten) return fault(SettingsWriteStep::file, written.error());
        {
            auto settings = state->settings.lock();
            if (!settings) return fault(SettingsWriteStep::settings_lock, std::string(base::kPoisonedLock));
            **settings = std::move(copy);
        }
        // A failed write gets this far when the caller asked to keep the change: memory already
        // has the new values, yet the fault is returned and no announcement follows.
        if (!written) return fault(SettingsWriteStep::file, written.error());
    }
    if (how.announce == SettingsAnnounce::tray_and_pages) notify_change_listeners(app);
    if (how.announce != SettingsAnnounce::none) emit_settings_changed(app);
    return SettingsWritten::written;
}

// The wrapped change cannot decline: it answers true, so the file is written and the change
// announced even if no field differs. Of a fault, the text is passed on and the step is dropped.
base::Status change_settings(const shell::App& app, const std::function<void(Settings&)>& change) {
    auto written = write_settings(app, SettingsWrite{}, [&](Settings& settings) -> base::Result<bool> {
        change(settings);
        return true;
    });
    if (!written) return base::fail(written.error().text);
    return base::ok();
}

base::Result<base::Json> get_settings(AppState& state) {
    // A failure inside another section must not take the whole program down with it:
    // the page gets the poisoned-lock answer like every other command.
    auto settings = state.settings.lock();
    if (!settings) return poisoned();
    return serialize_settings(**settings);
}

base::Result<base::Json> save_settings(const shell::App& app, Settings from_page) {
    Settings saved;
    SettingsWrite how;
    // Normalised inside the change, so that the answer is the settings as written.
    how.normalize = false;
    // The locale's windows follow before the pages hear of the change.
    how.announce = SettingsAnnounce::none;
    auto written = write_settings(app, how, [&](Settings& current) -> base::Result<bool> {
        // What the pages do not own keeps its current value.
        from_page.ask_panel_size = current.ask_panel_size;
        from_page.superpowers_discovery_eligible = current.superpowers_discovery_eligible;
        from_page.ask_conversation_present = current.ask_conversation_present;
        // The page form leaves out this version and the locale flag, so a record read back from a
        // page holds their defaults. Without these two lines each save would put the version back
        // to 0, as if the start-up repair had not run.
        from_page.launch_at_startup_migration_version = current.launch_at_startup_migration_version;
        from_page.locale_initialized = current.locale_initialized;
        current = normalize_settings(std::move(from_page));
        // Copied while the writer lock is held, so the answer is this save's record even if
        // another change follows at once.
        saved = clone_settings_record(current);
        return true;
    });
    if (!written) return base::fail(written.error().text);
    notify_change_listeners(app);
    propagate_locale_change(app);
    emit_settings_changed(app);
    return serialize_settings(saved);
}

base::Result<base::Json> complete_onboarding(const shell::App& app) {
    if (auto changed = change_settings(app, [](Settings& s) { s.onboarding_eligible = false; }); !changed) {
        return base::fail(changed.error());
    }
    // Dereferenced without a check because change_settings fails when there is no state, so its
    // success means the state was there.
    return settings_snapshot(*app.try_state<AppState>());
}

base::Result<base::Json> set_locale(const shell::App& app, const std::string& locale) {
    const std::string resolved = resolve_locale(locale);
    auto changed = change_settings(app, [&](Settings& s) {
        s.locale = resolved;
        s.locale_initialized = true;
    });
    if (!changed) return base::fail(changed.error());
    // change_settings has already told the tray and the pages, so here the locale's windows follow
    // last.
    propagate_locale_change(app);
    return settings_snapshot(*app.try_state<AppState>());
}

base::Result<base::Json> dev_reset_locale() {
    return base::fail("Language reset is only available in development or staging builds");
}

}  // namespace core
