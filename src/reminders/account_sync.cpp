#include "reminders/account_sync.hpp"

#include "base/guarded.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "reminders/ask_facing.hpp"
#include "reminders/delivery_group.hpp"
#include "reminders/delivery_window.hpp"
#include "reminders/operations.hpp"
#include "reminders/reminder_time.hpp"
#include "reminders/store.hpp"
#include "reminders/timer.hpp"
#include "shell/app.hpp"

namespace reminders {
namespace {

// A shown group whose deadline passed while nobody answered it is acknowledged on
// the user's behalf. Answers whether anything was queued.
base::Result<bool> acknowledge_expired_group(ReminderAccountState& account, std::int64_t now_ms,
                                             const std::string& now) {
    auto& delivery = account.delivery;
    if (!delivery.auto_dismiss_at_ms || *delivery.auto_dismiss_at_ms > now_ms) return false;
    prune_visible_members(account);
    const auto prior = account.reminders;
    const auto members = delivery.visible;
    for (const auto& member : members) {
        auto id = base::new_uuid_v4();
        if (!id) return base::fail(id.error());
        ReminderOperation operation =
            ScheduleReminderOperation{*id, member.reminder_id, {"user", std::nullopt}, member.schedule_generation};
        apply_reminder_operation(account, operation, prior, now);
        account.pending_operations.push_back(std::move(operation));
    }
    return true;
}

}  // namespace

base::Result<base::Json> activate_reminder_account(const shell::App& app, const std::string& caller,
                                                   const std::optional<std::string>& account_id,
                                                   std::uint64_t account_epoch) {
    if (caller != "main") return base::fail("reminder account can only be activated by main");
    const std::string trimmed = account_id ? std::string(base::trim_unicode_space(*account_id)) : std::string();
    if (assistant_tutorial_active(app) && (!account_id || assistant_tutorial_account(app) != *account_id)) {
        interrupt_assistant_tutorial(app);
    }
    auto state = reminder_state_of(app);
    if (!state) return base::fail("reminder state unavailable: not initialised");
    base::Json answer = nullptr;
    std::optional<std::string> failure;
    {
        auto store = state->store.lock();
        if (!store) return base::fail(std::string(base::kPoisonedLock));
        auto& s = **store;
        if (s.load_error) return base::fail("reminder state unavailable: " + *s.load_error);
        if (trimmed.empty()) {
            s.active_account.reset();
            s.tutorial_practice.reset();
            s.acknowledged_tutorial_id.reset();
        } else {
            ReminderStateFile next = s.state_file;
            auto& account = insert_reminder_account_state(next.accounts, trimmed);
            const auto now = reminder_now(app);
            const auto deadline = account.delivery.auto_dismiss_at_ms;
            if (deadline && *deadline <= unix_millis(now)) {
                auto now_text = format_reminder_time(now);
                if (!now_text) return base::fail(now_text.error());
                auto expired = acknowledge_expired_group(account, unix_millis(now), *now_text);
                base::Status written = expired ? base::ok() : base::Status(base::fail(expired.error()));
                if (written) {
                    auto path = reminder_state_path();
                    written = path ? write_reminder_state(*path, next) : base::Status(base::fail(path.error()));
                }
                if (!written) {
                    // The page must activate again; nothing half-done stays behind.
                    s.active_account.reset();
                    s.tutorial_practice.reset();
                    s.acknowledged_tutorial_id.reset();
                    s.timer_task.reset();
                    failure = written.error();
                } else {
                    s.state_file = std::move(next);
                }
            }
            if (!failure) {
                s.active_account = ActiveAccount{trimmed, account_epoch};
                answer = to_json(insert_reminder_account_state(s.state_file.accounts, trimmed));
            }
        }
        if (!failure) s.timer_task.reset();
    }
    if (failure) {
        schedule_reminder_window_refresh(app);
        emit_reminder_timing(app);
        return base::fail(*failure);
    }
    after_reminder_change(app);
    return answer;
}

base::Result<base::Json> get_reminder_account_state(const shell::App& app, const std::string& account_id,
                                                    std::uint64_t account_epoch) {
    auto state = reminder_state_of(app);
    if (!state) return base::fail("reminder state unavailable: not initialised");
    auto store = state->store.lock();
    if (!store) return base::fail(std::string(base::kPoisonedLock));
    auto account = check_reminder_account(**store, account_id, account_epoch);
    if (!account) return base::fail(account.error());
    return to_json(**account);
}

ReminderConflictOutcome recreate_conflicting_reminder(ReminderAccountState& account,
                                                      const ReminderOperationResult& result,
                                                      const std::map<std::string, Reminder>& prior,
                                                      const ReminderInstant& now) {
    ReminderModificationActor actor{"system", std::string("conflict_recreation")};
    for (const auto& pending : account.pending_operations) {
        if (operation_id_of(pending) == result.operation_id) {
            actor = actor_of(pending);
            break;
        }
    }
    std::erase_if(account.pending_operations,
                  [&](const ReminderOperation& pending) { return reminder_id_of(pending) == result.reminder_id; });
    drop_visible_members(account.delivery, result.reminder_id, std::nullopt);
    auto found = prior.find(result.reminder_id);
    if (found == prior.end()) return ReminderConflictOutcome::DeletionWon;
    const auto& reminder = found->second;
    // A time the service planted that does not read cannot be recreated; the
    // deletion stands instead of failing every later sync of the same answer.
    auto trigger = parse_trigger_at(reminder.trigger_at);
    if (!trigger || reminder.acknowledged() || *trigger <= now) return ReminderConflictOutcome::DeletionWon;
    CreateReminderOperation create;
    create.operation_id = reminder_name_uuid("reminder-recreate-operation:" + result.operation_id);
    create.reminder_id = reminder_name_uuid("reminder-recreate:" + result.operation_id);
    create.actor = std::move(actor);
    create.content = reminder.content;
    create.trigger_at = reminder.trigger_at;
    create.source = reminder.source;
    account.pending_operations.emplace_back(std::move(create));
    return ReminderConflictOutcome::Recreated;
}

base::Result<base::Json> apply_reminder_sync_response(const shell::App& app, const std::string& caller,
                                                      const std::string& account_id, std::uint64_t account_epoch,
                                                      const std::optional<ReminderOperationResult>& result,
                                                      const ReminderSnapshotResponse& snapshot) {
    if (caller != "main") return base::fail("reminder sync can only be applied by main");
    const auto now = reminder_now(app);
    auto now_text = format_reminder_time(now);
    if (!now_text) return base::fail(now_text.error());
    auto path = reminder_state_path();
    if (!path) return base::fail(path.error());
    auto state = reminder_state_of(app);
    if (!state) return base::fail("reminder state unavailable: not initialised");
    base::Json answer;
    {
        auto store = state->store.lock();
        if (!store) return base::fail(std::string(base::kPoisonedLock));
        auto checked = check_reminder_account(**store, account_id, account_epoch);
        if (!checked) return base::fail(checked.error());
        ReminderStateFile next = (*store)->state_file;
        auto& account = insert_reminder_account_state(next.accounts, account_id);
        const auto prior = account.reminders;
        base::Json conflict = nullptr;
        if (result) {
            if (result->outcome == ReminderOperationOutcome::Deleted) {
                conflict = std::string(conflict_outcome_word(recreate_conflicting_reminder(account, *result, prior, now)));
            } else {
                std::erase_if(account.pending_operations, [&](const ReminderOperation& pending) {
                    return operation_id_of(pending) == result->operation_id;
                });
            }
        }
        account.reminders.clear();
        for (const auto& reminder : snapshot.reminders) account.reminders.insert_or_assign(reminder.id, reminder);
        account.modification_records = snapshot.modification_records;
        for (const auto& pending : account.pending_operations) {
            apply_reminder_operation(account, pending, prior, *now_text);
        }
        prune_visible_members(account);
        answer = {{"account", to_json(account)}, {"conflictOutcome", conflict}};
        if (auto written = write_reminder_state(*path, next); !written) return base::fail(written.error());
        (*store)->state_file = std::move(next);
    }
    after_reminder_change(app);
    return answer;
}

}  // namespace reminders
