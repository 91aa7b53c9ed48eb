/*
 * Loads the reminder state into the shared store, guards changes to it, writes it back and answers
 * what is due next. A change opens with open_reminder_account_change, which locks the store and
 * checks the account; the caller then makes an AccountRollback, edits in place and finishes with
 * write_reminder_state_or_roll_back. A failed load leaves load_error set, and the account check
 * then refuses every change, which protects the file on disk. The timing queries only read the
 * store they are handed.
 */
#include "reminders/store.hpp"

#include "base/atomic_file.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "core/app_state.hpp"
#include "platform/folders.hpp"
#include "reminders/ask_facing.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace reminders {
namespace {

enum class Presence { Missing, Present };

// Only "no such file" means the file is absent. Any other failure to look keeps
// the file and makes the store unavailable, so a file that merely could not be
// inspected is never replaced by an empty state.
base::Result<Presence> file_presence(const std::filesystem::path& path) {
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory) return Presence::Missing;
        return base::fail(error.message() + " (os error " + std::to_string(error.value()) + ")");
    }
    // A missing file may also be reported through the type alone, with no error set. Links are not
    // followed, so a dangling link counts as present.
    if (status.type() == std::filesystem::file_type::not_found) return Presence::Missing;
    return Presence::Present;
}

base::Result<ReminderStateFile> read_state_file(const std::filesystem::path& path) {
    auto bytes = base::read_file(path);
    if (!bytes) return base::fail(bytes.error());
    auto file = parse_state_file_text(*bytes);
    if (!file) return base::fail(file.error());
    // Older and newer versions are refused alike. The error ends up in load_error, so the file
    // stays as it is instead of being rewritten in this version's form.
    if (file->schema_version != kReminderSchemaVersion) {
        return base::fail("unsupported reminder state schema version " + std::to_string(file->schema_version));
    }
    return file;
}

// Nothing waits in a queue across a restart, and a shown group always has a time
// at which it leaves the screen.
void repair_after_load(ReminderStateFile& file, std::int64_t now_ms) {
    // A deadline already stored for a shown group is kept, even one that has passed; a missing one
    // is set 600'000 ms from now. With nothing shown, a leftover deadline is cleared.
    for (auto& [id, account] : file.accounts) {
        auto& delivery = account.delivery;
        delivery.queued.clear();
        if (delivery.visible.empty()) {
            delivery.auto_dismiss_at_ms.reset();
        } else if (!delivery.auto_dismiss_at_ms) {
            delivery.auto_dismiss_at_ms = now_ms + kAutoDismissAfterMs;
        }
    }
}

// Both id and generation must match, so a reminder whose schedule generation has moved on since it
// was shown counts as not shown and can trigger again.
bool shown_at_schedule(const ReminderAccountState& account, const Reminder& reminder) {
    for (const auto& member : account.delivery.visible) {
        if (member.reminder_id == reminder.id && member.schedule_generation == reminder.schedule_generation) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::shared_ptr<ReminderState> reminder_state_of(const shell::App& app) { return app.try_state<ReminderState>(); }

base::Result<std::filesystem::path> reminder_state_path() {
    auto folder = platform::roaming_data_dir();
    if (!folder) return base::fail(folder.error());
    return *folder / kReminderStateFileName;
}

ReminderInstant reminder_now(const shell::App& app) { return instant_from_wall(app.runtime().clock().wall_now()); }

void load_reminder_state(const shell::App& app) {
    auto path = reminder_state_path();
    if (!path) {
        base::log_line("reminders", "failed to resolve state path: " + path.error());
        return;
    }
    auto state = reminder_state_of(app);
    if (!state) return;
    // The lock is held until the return, across the file read, so other holders of the lock see
    // the store either before or after loading.
    auto store = state->store.lock();
    if (!store) {
        base::log_line("reminders", "state lock poisoned during initialization");
        return;
    }
    auto presence = file_presence(*path);
    if (presence && *presence == Presence::Missing) {
        (*store)->state_file = ReminderStateFile{};
        (*store)->load_error.reset();
        return;
    }
    // A failed look skips the read and joins the same refusal as a failed read or parse.
    auto loaded = presence ? read_state_file(*path) : base::Result<ReminderStateFile>(base::fail(presence.error()));
    if (!loaded) {
        (*store)->load_error = loaded.error();
        base::log_line("reminders", "refusing to overwrite unreadable state: " + loaded.error());
        return;
    }
    // The repair is made on the loaded copy before it enters the store, and stays in memory until
    // some later write.
    repair_after_load(*loaded, unix_millis(reminder_now(app)));
    (*store)->state_file = std::move(*loaded);
    (*store)->load_error.reset();
}

base::Status write_reminder_state(const std::filesystem::path& path, const ReminderStateFile& file) {
    // The store holds only the version it writes; another one is written as that.
    auto text = file.schema_version == kReminderSchemaVersion ? state_file_text(file) : [&file] {
        ReminderStateFile current = file;
        current.schema_version = kReminderSchemaVersion;
        return state_file_text(current);
    }();
    if (!text) return base::fail(text.error());
    return base::persist_file_atomically(path, *text);
}

// Must be made before the first edit, since it copies the delivery and hand-off and notes the list
// lengths now. It holds a reference to the account, which has to outlive it.
AccountRollback::AccountRollback(ReminderAccountState& account)
    : account_(account),
      delivery_(account.delivery),
      tutorial_handoff_(account.tutorial_handoff),
      pending_operations_(account.pending_operations.size()),
      modification_records_(account.modification_records.size()) {}

// Call this before altering, adding or removing the reminder. A later call for the same id is
// ignored, as it would record the changed version. An id not found is kept as empty, which makes
// restore erase it.
void AccountRollback::keep_reminder(const std::string& id) {
    for (const auto& [kept, reminder] : reminders_) {
        if (kept == id) return;
    }
    auto found = account_.reminders.find(id);
    reminders_.emplace_back(id, found == account_.reminders.end() ? std::nullopt : std::optional(found->second));
}

void AccountRollback::restore() {
    // Latest first, although every id is kept once.
    for (auto kept = reminders_.rbegin(); kept != reminders_.rend(); ++kept) {
        if (kept->second) {
            account_.reminders.insert_or_assign(kept->first, *kept->second);
        } else {
            account_.reminders.erase(kept->first);
        }
    }
    account_.delivery = delivery_;
    account_.tutorial_handoff = tutorial_handoff_;
    auto& pending = account_.pending_operations;
    // Only entries appended since are cut off: 3 noted and 5 present drops the last 2. Removed or
    // edited older entries would not come back, so changes may only append. The min keeps the
    // iterator in range if the list has shrunk.
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(std::min(pending.size(), pending_operations_)),
                  pending.end());
    auto& records = account_.modification_records;
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(std::min(records.size(), modification_records_)),
                  records.end());
}

// The file argument must be the state that contains the edited account, and the store lock must
// still be held, because a failed write edits that account again.
base::Status write_reminder_state_or_roll_back(const std::filesystem::path& path, const ReminderStateFile& file,
                                               AccountRollback& change) {
    auto written = write_reminder_state(path, file);
    if (!written) change.restore();
    return written;
}

ReminderAccountState& insert_reminder_account_state(std::map<std::string, ReminderAccountState>& accounts,
                                                    const std::string& account_id) {
    return accounts.try_emplace(account_id).first->second;
}

base::Result<ReminderAccountState*> check_reminder_account(ReminderStore& store, const std::string& account_id,
                                                           std::uint64_t account_epoch) {
    // The refusals come before the insertion, so a rejected call adds no empty account. The epoch
    // must match as well as the id, which turns away calls carrying an earlier activation of the
    // same account.
    if (store.load_error) return base::fail("reminder state unavailable: " + *store.load_error);
    if (!store.active_account) return base::fail("no active reminder account");
    if (store.active_account->account_id != account_id || store.active_account->account_epoch != account_epoch) {
        return base::fail("stale reminder account epoch");
    }
    return &insert_reminder_account_state(store.state_file.accounts, account_id);
}

base::Result<ReminderAccountChange> open_reminder_account_change(const shell::App& app, const std::string& account_id,
                                                                 std::uint64_t account_epoch) {
    auto path = reminder_state_path();
    if (!path) return base::fail(path.error());
    auto state = reminder_state_of(app);
    if (!state) return base::fail("reminder state unavailable: not initialised");
    auto store = state->store.lock();
    if (!store) return base::fail(std::string(base::kPoisonedLock));
    auto checked = check_reminder_account(**store, account_id, account_epoch);
    if (!checked) return base::fail(checked.error());
    // The lock moves into the result, so the account pointer stays guarded for the caller. Members
    // are destroyed in reverse order, so the lock is released before the shared state that owns
    // the mutex.
    return ReminderAccountChange{std::move(*path), state, std::move(*store), *checked};
}

std::optional<ReminderInstant> next_reminder_trigger(const ReminderStore& store, const ReminderInstant& threshold) {
    if (!store.active_account) return std::nullopt;
    auto account = store.state_file.accounts.find(store.active_account->account_id);
    if (account == store.state_file.accounts.end()) return std::nullopt;
    std::optional<ReminderInstant> earliest;
    for (const auto& [id, reminder] : account->second.reminders) {
        if (reminder.acknowledged() || shown_at_schedule(account->second, reminder)) continue;
        auto trigger = parse_trigger_at(reminder.trigger_at);
        // A trigger equal to the threshold is skipped too, and an unreadable time drops just that
        // reminder from the search.
        if (!trigger || *trigger <= threshold) continue;
        if (!earliest || *trigger < *earliest) earliest = *trigger;
    }
    return earliest;
}

base::Json reminder_timing_state(const ReminderStore& store, const ReminderInstant& now) {
    std::optional<ReminderInstant> next = next_reminder_trigger(store, now);
    if (const auto& practice = store.tutorial_practice;
        practice && practice->phase == ReminderTutorialPhase::Scheduled && practice->trigger_at) {
        // Instants are compared, not texts: practice at 09:00+09:00 is 00:00 UTC and beats a
        // reminder at 00:30Z. The winner is written with its own offset.
        auto at = parse_trigger_at(*practice->trigger_at);
        // On a tie the reminder's own trigger stands.
        if (at && *at > now && (!next || *at < *next)) next = *at;
    }
    base::Json timing = base::Json::object();
    std::optional<std::string> text;
    if (next) {
        if (auto written = format_reminder_time(*next)) text = *written;
    }
    timing["nextTriggerAt"] = text ? base::Json(*text) : base::Json(nullptr);
    // A delivered practice counts as visible even without an active account.
    bool visible = store.tutorial_practice && store.tutorial_practice->phase == ReminderTutorialPhase::Delivered;
    if (!visible && store.active_account) {
        auto account = store.state_file.accounts.find(store.active_account->account_id);
        visible = account != store.state_file.accounts.end() && !account->second.delivery.visible.empty();
    }
    timing["deliveryVisible"] = visible;
    return timing;
}

// Answers false whenever the state is absent or its lock cannot be taken, so delivery is held back
// when the lock and sleep flags are unknown.
bool reminder_delivery_allowed(const shell::App& app) {
    if (!ask_available(app)) return false;
    auto state = app.try_state<core::AppState>();
    if (!state) return false;
    auto lifecycle = state->wellness_lifecycle.lock();
    if (!lifecycle) return false;
    return !(*lifecycle)->locked && !(*lifecycle)->sleeping;
}

}  // namespace reminders
