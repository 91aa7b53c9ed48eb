/*
 * Checks reminder operations, applies them to an account's stored state and queues them for the
 * service. The two commit functions run the same course: check the caller and the operations, open
 * the account, answer a replay from the pending queue, then apply, queue and write the state file.
 * Only after a successful write do they post the window refresh, announce the timing and rearm the
 * timer. The schedule generation ties the steps together: it rises when a reminder gets a new
 * trigger time, and an acknowledgement or snooze made against an older one changes no reminder.
 */
#include "reminders/operations.hpp"

#include <limits>
#include <set>

#include "base/guarded.hpp"
#include "base/text.hpp"
#include "reminders/delivery_group.hpp"
#include "reminders/delivery_window.hpp"
#include "reminders/reminder_time.hpp"
#include "reminders/store.hpp"
#include "reminders/timer.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace reminders {
namespace {

// Counted in bytes, not characters, so a reference in multi-byte UTF-8 reaches the limit with
// fewer than 512 characters.
constexpr std::size_t kMaxActorRefBytes = 512;

base::Status check_uuid(std::string_view field, const std::string& value) {
    if (!is_uuid(value)) return base::fail(std::string(field) + " must be a UUID");
    return base::ok();
}

bool blank(const std::string& text) { return base::trim_unicode_space(text).empty(); }

// The reference is optional, but one that is present must hold something other than white space:
// three spaces are refused, 512 bytes pass and 513 do not.
base::Status check_actor(const ReminderModificationActor& actor) {
    if (actor.kind != "user" && actor.kind != "ai" && actor.kind != "system") {
        return base::fail("unsupported reminder modification actor kind");
    }
    if (actor.actor_ref && (blank(*actor.actor_ref) || actor.actor_ref->size() > kMaxActorRefBytes)) {
        return base::fail("actorRef must contain between 1 and 512 bytes");
    }
    return base::ok();
}

// Checks only that the text parses; the parsed value is discarded, because operations and
// reminders carry the trigger as text.
base::Status check_trigger(const std::string& text) {
    if (!parse_trigger_at(text)) return base::fail(kInvalidTriggerAt);
    return base::ok();
}

// The origin pet may be absent for every source kind; when given, it has to be a UUID.
base::Status check_source(const ReminderSource& source) {
    if (source.kind != "quick_create" && source.kind != "ask" && source.kind != "provider" && source.kind != "other") {
        return base::fail("unsupported reminder source kind");
    }
    if (source.origin_pet_id) return check_uuid("originPetId", *source.origin_pet_id);
    return base::ok();
}

// Stays at the largest value instead of wrapping to 0, which validation refuses as a base
// generation. So 4 becomes 5, while the 64-bit maximum remains as it is.
std::uint64_t next_generation(std::uint64_t generation) {
    return generation == std::numeric_limits<std::uint64_t>::max() ? generation : generation + 1;
}

ReminderRevision revision_of(const Reminder& reminder) {
    return {reminder.content, reminder.trigger_at, reminder.schedule_generation,
            reminder.acknowledged_schedule_generation};
}

// Must run after the effect, because the stored result is read from the reminder as it now stands.
// After a delete there is no reminder to read, so the result is left unset.
void record_change(ReminderAccountState& account, const ReminderOperation& operation, const std::string& now) {
    const auto& id = operation_id_of(operation);
    // One operation id gets at most one record, so applying the same operation again does not
    // lengthen the history.
    for (const auto& record : account.modification_records) {
        if (record.operation_id == id) return;
    }
    ReminderModificationRecord record;
    record.operation_id = id;
    record.reminder_id = reminder_id_of(operation);
    record.action = std::string(operation_kind(operation));
    record.actor = actor_of(operation);
    record.created_at = now;
    if (auto found = account.reminders.find(record.reminder_id); found != account.reminders.end()) {
        record.result = revision_of(found->second);
    }
    account.modification_records.push_back(std::move(record));
}

// Returns true when a reminder was created, restored, edited, acknowledged, snoozed or erased,
// which is what decides whether a modification record is written. A false result can still have
// altered the account, since stale operations also drop their entries from the visible group.
bool apply_effect(ReminderAccountState& account, const ReminderOperation& operation,
                  const std::map<std::string, Reminder>& prior, const std::string& now) {
    const auto& id = reminder_id_of(operation);
    auto found = account.reminders.find(id);
    Reminder* reminder = found == account.reminders.end() ? nullptr : &found->second;
    auto& delivery = account.delivery;
    return std::visit(
        [&](const auto& op) -> bool {
            using Op = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<Op, CreateReminderOperation>) {
                // An existing reminder is never overwritten: a create that comes back
                // after the sync dropped it from the queue must not reset it.
                if (reminder) return false;
                // A reminder found in the prior map comes back whole, with its generation,
                // acknowledgement and timestamps, instead of restarting at generation 1 from the
                // operation's fields.
                if (auto earlier = prior.find(id); earlier != prior.end()) {
                    account.reminders.emplace(id, earlier->second);
                    return true;
                }
                Reminder created;
                created.id = id;
                created.content = op.content;
                created.trigger_at = op.trigger_at;
                created.source = op.source;
                created.schedule_generation = 1;
                // Acknowledging generation 1 at once means the first schedule already counts as
                // handled; without the flag the acknowledgement stays empty.
                if (op.acknowledge_on_create.value_or(false)) created.acknowledged_schedule_generation = 1;
                created.created_at = now;
                created.updated_at = now;
                account.reminders.emplace(id, std::move(created));
                return true;
            } else if constexpr (std::is_same_v<Op, EditReminderOperation>) {
                if (!reminder) return false;
                if (op.content) reminder->content = *op.content;
                // Only a different trigger text starts a new generation. Sending the same text
                // again, or changing the content alone, keeps the generation and its
                // acknowledgement. For example, a reminder at generation 4, acknowledged at 4,
                // moves to 5 with no acknowledgement, and the visible entry for 4 is dropped.
                if (op.trigger_at && *op.trigger_at != reminder->trigger_at) {
                    const auto old_generation = reminder->schedule_generation;
                    reminder->trigger_at = *op.trigger_at;
                    reminder->schedule_generation = next_generation(old_generation);
                    reminder->acknowledged_schedule_generation.reset();
                    drop_visible_members(delivery, id, old_generation);
                }
                reminder->updated_at = now;
                return true;
            } else if constexpr (std::is_same_v<Op, ScheduleReminderOperation>) {
                // The reminder is gone or was rescheduled since the caller saw it. With a base of
                // 3 and a reminder now at 4, the entry for 3 leaves the visible group but
                // generation 4 stays unacknowledged, so the newer schedule is not silenced by an
                // old click.
                if (!reminder || reminder->schedule_generation != op.base_schedule_generation) {
                    drop_visible_members(delivery, id, op.base_schedule_generation);
                    return false;
                }
                reminder->acknowledged_schedule_generation = reminder->schedule_generation;
                reminder->updated_at = now;
                drop_visible_members(delivery, id, reminder->schedule_generation);
                return true;
            } else if constexpr (std::is_same_v<Op, SnoozeReminderOperation>) {
                // An acknowledged reminder is refused as well, even at the matching generation, so
                // a late snooze cannot bring back a schedule that was already dealt with.
                if (!reminder || reminder->schedule_generation != op.base_schedule_generation ||
                    reminder->acknowledged()) {
                    drop_visible_members(delivery, id, op.base_schedule_generation);
                    return false;
                }
                // Saved before the increment because the visible entry still carries the old
                // generation; dropping by the new one would miss it.
                const auto old_generation = reminder->schedule_generation;
                reminder->trigger_at = op.trigger_at;
                reminder->schedule_generation = next_generation(old_generation);
                reminder->acknowledged_schedule_generation.reset();
                reminder->updated_at = now;
                drop_visible_members(delivery, id, old_generation);
                return true;
            } else {
                // Runs before the null test so that a delete also clears the visible group when
                // the reminder itself is already gone. No generation is given, since a delete is
                // not tied to one schedule.
                drop_visible_members(delivery, id, std::nullopt);
                if (!reminder) return false;
                account.reminders.erase(found);
                return true;
            }
        },
        operation);
}

// Applies the operations to the account, queues them for the service and writes the
// state file; a write that fails rolls the account back.
base::Result<base::JsonText> apply_and_queue(ReminderAccountChange& opened,
                                             const std::vector<ReminderOperation>& operations, const std::string& now) {
    auto& account = *opened.account;
    AccountRollback change(account);
    for (const auto& operation : operations) {
        // Has to come before the apply, so that the rollback holds the reminder as it was before
        // this operation touched it.
        change.keep_reminder(reminder_id_of(operation));
        apply_reminder_operation(account, operation, {}, now);
        // Queued whatever the apply returned: an operation that changed nothing locally, such as a
        // stale acknowledgement, is still sent on to the service.
        account.pending_operations.push_back(operation);
    }
    if (auto written = write_reminder_state_or_roll_back(opened.path, opened.locked().state_file, change); !written) {
        return base::fail(written.error());
    }
    return account_state_text(account);
}

}  // namespace

// Looks at the operation alone and never at the account, so it can run before the account is
// opened. Whether a generation is current or a reminder exists is settled later, when the
// operation is applied.
base::Status validate_reminder_operation(const ReminderOperation& operation) {
    if (auto checked = check_uuid("operationId", operation_id_of(operation)); !checked) return checked;
    if (auto checked = check_uuid("reminderId", reminder_id_of(operation)); !checked) return checked;
    if (auto checked = check_actor(actor_of(operation)); !checked) return checked;
    return std::visit(
        [](const auto& op) -> base::Status {
            using Op = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<Op, CreateReminderOperation>) {
                if (blank(op.content)) return base::fail("reminder content is required");
                if (auto checked = check_trigger(op.trigger_at); !checked) return checked;
                return check_source(op.source);
            } else if constexpr (std::is_same_v<Op, EditReminderOperation>) {
                if (op.content && blank(*op.content)) return base::fail("reminder content is required");
                // An edit with neither field would change only the updated time yet still be
                // recorded and queued.
                if (!op.content && !op.trigger_at) return base::fail("edit must change content or triggerAt");
                if (op.trigger_at) return check_trigger(*op.trigger_at);
                return base::ok();
            } else if constexpr (std::is_same_v<Op, ScheduleReminderOperation>) {
                // Generations start at 1, so 0 cannot name a schedule.
                if (op.base_schedule_generation == 0) return base::fail("baseScheduleGeneration must be positive");
                return base::ok();
            } else if constexpr (std::is_same_v<Op, SnoozeReminderOperation>) {
                if (op.base_schedule_generation == 0) return base::fail("baseScheduleGeneration must be positive");
                return check_trigger(op.trigger_at);
            } else {
                // A delete needs nothing beyond the ids and the actor checked above.
                return base::ok();
            }
        },
        operation);
}

bool apply_reminder_operation(ReminderAccountState& account, const ReminderOperation& operation,
                              const std::map<std::string, Reminder>& prior, const std::string& now) {
    const bool applied = apply_effect(account, operation, prior, now);
    if (applied) record_change(account, operation, now);
    return applied;
}

// Called once the new state is written and the opened account has gone out of scope. The window
// refresh is only posted here; it runs later on the main thread.
void after_reminder_change(const shell::App& app) {
    schedule_reminder_window_refresh(app);
    emit_reminder_timing(app);
    schedule_reminder_timer(app, std::nullopt);
}

base::Result<base::JsonText> commit_reminder_operation(const shell::App& app, const std::string& caller,
                                                       const std::string& account_id, std::uint64_t account_epoch,
                                                       const ReminderOperation& operation) {
    if (caller != "main" && caller != "reminder") return base::fail("reminder operations require main or reminder window");
    if (auto valid = validate_reminder_operation(operation); !valid) return base::fail(valid.error());
    auto now = reminder_time_now(app.runtime().clock().wall_now());
    if (!now) return base::fail(now.error());
    base::Result<base::JsonText> answer;
    {
        auto opened = open_reminder_account_change(app, account_id, account_epoch);
        if (!opened) return base::fail(opened.error());
        auto& account = *opened->account;
        // A retry with the same id and equal parameters gets the current state back without being
        // applied, queued or written a second time. The same id with other parameters is an error.
        if (const auto* pending = find_pending_operation(account.pending_operations, operation)) {
            if (*pending == operation) return account_state_text(account);
            return base::fail("operationId already used with different parameters");
        }
        // A create restores no earlier reminder here: the one it could restore is
        // the one standing, which it never overwrites.
        answer = apply_and_queue(*opened, {operation}, *now);
        if (!answer) return answer;
    }
    after_reminder_change(app);
    return answer;
}

// Acknowledges or snoozes the whole visible group in one write: either every operation is accepted
// or none is applied. The list must match the visible group in size, order and generation, and use
// one action kind throughout.
base::Result<base::JsonText> commit_reminder_delivery_action(const shell::App& app, const std::string& caller,
                                                             const std::string& account_id,
                                                             std::uint64_t account_epoch,
                                                             const std::vector<ReminderOperation>& operations,
                                                             bool defer_window_refresh) {
    if (caller != "reminder") return base::fail("reminder delivery actions require the reminder window");
    if (operations.empty()) return base::fail("reminder delivery action requires at least one operation");
    for (const auto& operation : operations) {
        if (auto valid = validate_reminder_operation(operation); !valid) return base::fail(valid.error());
    }
    // Two operations under one id would both be queued, and neither the replay test
    // nor the service's answer could tell them apart afterwards.
    std::set<std::string> ids;
    for (const auto& operation : operations) {
        if (!ids.insert(operation_id_of(operation)).second) {
            return base::fail("reminder delivery action repeats an operationId");
        }
    }
    auto now = reminder_time_now(app.runtime().clock().wall_now());
    if (!now) return base::fail(now.error());
    base::Result<base::JsonText> answer;
    {
        auto opened = open_reminder_account_change(app, account_id, account_epoch);
        if (!opened) return base::fail(opened.error());
        auto& account = *opened->account;
        std::size_t replayed = 0;
        for (const auto& operation : operations) {
            if (const auto* pending = find_pending_operation(account.pending_operations, operation)) {
                if (!(*pending == operation)) return base::fail("operationId already used with different parameters");
                ++replayed;
            }
        }
        // Has to precede the comparison with the visible group, because the first run already
        // dropped those entries and a plain retry would look stale. For a group of three, three
        // found means a replay, none found means a new action, and one or two is refused.
        if (replayed == operations.size()) return account_state_text(account);
        if (replayed > 0) return base::fail("reminder delivery action was only partially recorded");
        const auto& visible = account.delivery.visible;
        // Equal sizes also keep the index into the visible group in range in the loop below. The
        // loop ends before anything is applied, which matters because applying shrinks that same
        // group.
        if (operations.size() != visible.size()) return base::fail("reminder delivery group is stale");
        for (std::size_t k = 0; k < operations.size(); ++k) {
            const auto& operation = operations[k];
            std::uint64_t base_generation = 0;
            if (const auto* ack = std::get_if<ScheduleReminderOperation>(&operation)) {
                base_generation = ack->base_schedule_generation;
            } else if (const auto* snooze = std::get_if<SnoozeReminderOperation>(&operation)) {
                base_generation = snooze->base_schedule_generation;
            } else {
                return base::fail("reminder delivery action only accepts acknowledge or snooze");
            }
            // Compares the variant alternative with that of the first operation, so a mix of
            // acknowledgements and snoozes is refused.
            if (operation.index() != operations.front().index()) {
                return base::fail("reminder delivery action must use one action kind");
            }
            // The match is by position: the same reminders in another order count as stale, as
            // does one whose generation has moved on.
            if (reminder_id_of(operation) != visible[k].reminder_id ||
                base_generation != visible[k].schedule_generation) {
                return base::fail("reminder delivery group is stale");
            }
        }
        // Acknowledgements and snoozes restore no reminder.
        answer = apply_and_queue(*opened, operations, *now);
        if (!answer) return answer;
    }
    // Deferring holds back only the window refresh; the timing announcement and the timer still
    // follow at once, since the trigger times may have changed.
    if (!defer_window_refresh) schedule_reminder_window_refresh(app);
    emit_reminder_timing(app);
    schedule_reminder_timer(app, std::nullopt);
    return answer;
}

}  // namespace reminders
