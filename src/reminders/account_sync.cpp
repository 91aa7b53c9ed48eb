/*
 * Makes one account's reminders the active ones and folds the service's sync answers into the
 * stored state. Activation edits the stored account in place, with AccountRollback to undo it, and
 * writes the file when a shown group had expired. A sync builds a second account state beside the
 * first, swaps it in, writes, and swaps back if the write fails. Both do this work in an inner
 * scope that holds the store, and call after_reminder_change once that scope has closed.
 */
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
base::Result<bool> acknowledge_expired_group(ReminderAccountState& account, AccountRollback& change,
                                             std::int64_t now_ms, const std::string& now) {
    auto& delivery = account.delivery;
    // A group without a deadline, or with one still ahead, is left untouched; a deadline equal to
    // now has passed.
    if (!delivery.auto_dismiss_at_ms || *delivery.auto_dismiss_at_ms > now_ms) return false;
    // Pruning first keeps members whose reminder is gone, rescheduled or already acknowledged from
    // getting an operation.
    prune_visible_members(account);
    // The loop runs over a copy, so it stays valid whatever applying an operation does to the
    // shown list.
    const auto members = delivery.visible;
    for (const auto& member : members) {
        auto id = base::new_uuid_v4();
        if (!id) return base::fail(id.error());
        ReminderOperation operation =
            ScheduleReminderOperation{*id, member.reminder_id, {"user", std::nullopt}, member.schedule_generation};
        // The rollback must learn of the reminder before the operation changes it.
        change.keep_reminder(member.reminder_id);
        // Acknowledgements restore no reminder.
        apply_reminder_operation(account, operation, {}, now);
        account.pending_operations.push_back(std::move(operation));
    }
    return true;
}

}  // namespace

base::Result<base::JsonText> activate_reminder_account(const shell::App& app, const std::string& caller,
                                                       const std::optional<std::string>& account_id,
                                                       std::uint64_t account_epoch) {
    if (caller != "main") return base::fail("reminder account can only be activated by main");
    // A null id and one of blanks both end up empty, which means deactivation below.
    const std::string trimmed = account_id ? std::string(base::trim_unicode_space(*account_id)) : std::string();
    if (assistant_tutorial_active(app) && (!account_id || assistant_tutorial_account(app) != *account_id)) {
        interrupt_assistant_tutorial(app);
    }
    auto state = reminder_state_of(app);
    if (!state) return base::fail("reminder state unavailable: not initialised");
    base::Result<base::JsonText> answer = base::JsonText{"null"};
    // Carries a failed write out of the lock scope, so the refresh and the timing event below run
    // without the store lock.
    std::optional<std::string> failure;
    {
        auto store = state->store.lock();
        if (!store) return base::fail(std::string(base::kPoisonedLock));
        auto& s = **store;
        // A state file that did not load blocks deactivation as well as activation.
        if (s.load_error) return base::fail("reminder state unavailable: " + *s.load_error);
        if (trimmed.empty()) {
            s.active_account.reset();
            s.tutorial_practice.reset();
            s.acknowledged_tutorial_id.reset();
        } else {
            // A reference into the state file's accounts: what changes through it is what
            // write_reminder_state saves.
            auto& account = insert_reminder_account_state(s.state_file.accounts, trimmed);
            const auto now = reminder_now(app);
            const auto deadline = account.delivery.auto_dismiss_at_ms;
            // Tests the deadline as acknowledge_expired_group does and on the same `now`, so the
            // call below gets past its own check. Without an expired group nothing is written.
            if (deadline && *deadline <= unix_millis(now)) {
                auto now_text = format_reminder_time(now);
                if (!now_text) return base::fail(now_text.error());
                AccountRollback change(account);
                auto expired = acknowledge_expired_group(account, change, unix_millis(now), *now_text);
                base::Status written = expired ? base::ok() : base::Status(base::fail(expired.error()));
                if (written) {
                    auto path = reminder_state_path();
                    written = path ? write_reminder_state(*path, s.state_file) : base::Status(base::fail(path.error()));
                }
                if (!written) {
                    change.restore();
                    // The page must activate again; nothing half-done stays behind.
                    s.active_account.reset();
                    s.tutorial_practice.reset();
                    s.acknowledged_tutorial_id.reset();
                    s.timer_task.reset();
                    failure = written.error();
                }
            }
            if (!failure) {
                s.active_account = ActiveAccount{trimmed, account_epoch};
                answer = account_state_text(account);
            }
        }
        // The failure branch has already dropped the task, so the scope ends without the former
        // timer either way.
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

base::Result<base::JsonText> get_reminder_account_state(const shell::App& app, const std::string& account_id,
                                                        std::uint64_t account_epoch) {
    auto state = reminder_state_of(app);
    if (!state) return base::fail("reminder state unavailable: not initialised");
    auto store = state->store.lock();
    if (!store) return base::fail(std::string(base::kPoisonedLock));
    auto account = check_reminder_account(**store, account_id, account_epoch);
    if (!account) return base::fail(account.error());
    return account_state_text(**account);
}

ReminderConflictOutcome recreate_conflicting_reminder(ReminderAccountState& account,
                                                      const ReminderOperationResult& result,
                                                      const std::map<std::string, Reminder>& prior,
                                                      const ReminderInstant& now) {
    // Used when the answered operation is no longer queued. Otherwise its own actor signs the
    // recreation, which is why the search runs before the erase below.
    ReminderModificationActor actor{"system", std::string("conflict_recreation")};
    for (const auto& pending : account.pending_operations) {
        if (operation_id_of(pending) == result.operation_id) {
            actor = actor_of(pending);
            break;
        }
    }
    // Drops every pending operation of this reminder, not just the answered one, since the rest
    // would act on a reminder the service has deleted.
    std::erase_if(account.pending_operations,
                  [&](const ReminderOperation& pending) { return reminder_id_of(pending) == result.reminder_id; });
    drop_visible_members(account.delivery, result.reminder_id, std::nullopt);
    auto found = prior.find(result.reminder_id);
    if (found == prior.end()) return ReminderConflictOutcome::DeletionWon;
    const auto& reminder = found->second;
    // A time the service planted that does not read cannot be recreated; the
    // deletion stands instead of failing every later sync of the same answer.
    auto trigger = parse_trigger_at(reminder.trigger_at);
    // A trigger exactly at `now` counts as past, so the deletion stands.
    if (!trigger || reminder.acknowledged() || *trigger <= now) return ReminderConflictOutcome::DeletionWon;
    CreateReminderOperation create;
    // Both ids are computed from the answered operation's id, with different prefixes to keep them
    // apart. The recreated reminder thus gets an id of its own instead of the deleted one.
    create.operation_id = reminder_name_uuid("reminder-recreate-operation:" + result.operation_id);
    create.reminder_id = reminder_name_uuid("reminder-recreate:" + result.operation_id);
    create.actor = std::move(actor);
    create.content = reminder.content;
    create.trigger_at = reminder.trigger_at;
    create.source = reminder.source;
    // This queues the creation without touching `account.reminders`; the reminder appears there
    // when the caller runs the queue.
    account.pending_operations.emplace_back(std::move(create));
    return ReminderConflictOutcome::Recreated;
}

base::Result<base::JsonText> apply_reminder_sync_response(const shell::App& app, const std::string& caller,
                                                          const std::string& account_id, std::uint64_t account_epoch,
                                                          const std::optional<ReminderOperationResult>& result,
                                                          const ReminderSnapshotResponse& snapshot) {
    if (caller != "main") return base::fail("reminder sync can only be applied by main");
    const auto now = reminder_now(app);
    auto now_text = format_reminder_time(now);
    if (!now_text) return base::fail(now_text.error());
    base::Result<base::JsonText> answer;
    {
        auto opened = open_reminder_account_change(app, account_id, account_epoch);
        if (!opened) return base::fail(opened.error());
        auto& account = *opened->account;
        // The service's reminders and records replace the account's; the queue, the
        // shown group and the hand-off carry over. The account's own reminders stay
        // as they are until the write succeeds: the pending operations restore them.
        const auto& prior = account.reminders;
        ReminderAccountState next;
        next.pending_operations = account.pending_operations;
        next.delivery = account.delivery;
        next.tutorial_handoff = account.tutorial_handoff;
        std::optional<ReminderConflictOutcome> conflict;
        if (result) {
            if (result->outcome == ReminderOperationOutcome::Deleted) {
                conflict = recreate_conflicting_reminder(next, *result, prior, now);
            } else {
                // Other outcomes remove the one answered operation; later operations on the same
                // reminder stay queued.
                std::erase_if(next.pending_operations, [&](const ReminderOperation& pending) {
                    return operation_id_of(pending) == result->operation_id;
                });
            }
        }
        for (const auto& reminder : snapshot.reminders) next.reminders.insert_or_assign(reminder.id, reminder);
        next.modification_records = snapshot.modification_records;
        // Queue order matters here: a later operation builds on the result of an earlier one. A
        // creation queued by the conflict above is applied in this loop as well.
        for (const auto& pending : next.pending_operations) {
            apply_reminder_operation(next, pending, prior, *now_text);
        }
        // Pruned after the queue has run, as the pending operations may still acknowledge or
        // reschedule a shown reminder.
        prune_visible_members(next);
        // The write reads the store's whole state file, so the new account has to be in place
        // first. After the swap `next` holds the old account, and swapping again puts it back
        // unchanged. `prior` names a member of `account`, so from here it sees the new reminders.
        std::swap(account, next);
        if (auto written = write_reminder_state(opened->path, opened->locked().state_file); !written) {
            std::swap(account, next);
            return base::fail(written.error());
        }
        answer = sync_result_text(account, conflict);
    }
    after_reminder_change(app);
    return answer;
}

}  // namespace reminders
