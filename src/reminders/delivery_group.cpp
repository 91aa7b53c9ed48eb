/*
 * Decides which reminders make up the shown group and keeps that group consistent with the
 * account. Collecting picks the due reminders of one minute, joins or replaces the group and sorts
 * it; dropping and pruning take members out again. A member is an id with a schedule generation,
 * so a rescheduled reminder no longer matches its old member. The functions change the account
 * they are given in memory and leave locking and saving to the caller.
 */
#include "reminders/delivery_group.hpp"

#include <algorithm>

namespace reminders {
namespace {

bool is_visible_member(const ReminderAccountState& account, const std::string& id, std::uint64_t generation) {
    return std::any_of(account.delivery.visible.begin(), account.delivery.visible.end(),
                       [&](const ReminderDeliveryMember& member) {
                           return member.reminder_id == id && member.schedule_generation == generation;
                       });
}

std::optional<ReminderInstant> member_trigger(const ReminderAccountState& account,
                                              const ReminderDeliveryMember& member) {
    auto found = account.reminders.find(member.reminder_id);
    if (found == account.reminders.end()) return std::nullopt;
    auto at = parse_trigger_at(found->second.trigger_at);
    if (!at) return std::nullopt;
    return *at;
}

}  // namespace

bool is_due_for_trigger(const Reminder& reminder, const ReminderAccountState& account, const ReminderInstant& trigger,
                        const ReminderInstant& now, std::int64_t trigger_minute) {
    if (reminder.acknowledged()) return false;
    if (is_visible_member(account, reminder.id, reminder.schedule_generation)) return false;
    auto at = parse_trigger_at(reminder.trigger_at);
    if (!at) return false;
    // With a trigger of 10:00:20 and now at 10:00:50, a reminder at 10:00:45 is due, while one at
    // 10:00:10 is too early and one at 10:01:00 is still ahead.
    if (*at < trigger || *at > now) return false;
    // A late run can have `now` minutes past the trigger, so the minute needs its own test.
    return unix_minute(*at) == trigger_minute;
}

bool collect_due_reminders(ReminderAccountState& account, const ReminderInstant& trigger, const ReminderInstant& now) {
    const auto minute = unix_minute(trigger);
    std::vector<ReminderDeliveryMember> due;
    for (const auto& [id, reminder] : account.reminders) {
        if (is_due_for_trigger(reminder, account, trigger, now, minute)) {
            due.push_back({reminder.id, reminder.schedule_generation});
        }
    }
    if (due.empty()) return false;
    auto& visible = account.delivery.visible;
    // An empty group, or one member whose reminder is gone, unreadable or of another minute, rules
    // out joining.
    const bool may_join = !visible.empty() && std::all_of(visible.begin(), visible.end(), [&](const auto& member) {
        auto at = member_trigger(account, member);
        return at && unix_minute(*at) == minute;
    });
    std::erase_if(due, [&](const ReminderDeliveryMember& member) {
        return std::find(visible.begin(), visible.end(), member) != visible.end();
    });
    if (!due.empty()) {
        if (may_join) {
            visible.insert(visible.end(), due.begin(), due.end());
        } else {
            visible = std::move(due);
        }
        // Joining moves the deadline of the whole group: a newcomer at 10:00:40 sets it to
        // 10:10:40 for the members already shown too.
        account.delivery.auto_dismiss_at_ms = unix_millis(now) + 600'000;
    }
    // Earliest trigger first (unreadable ones before all), then by id as bytes.
    std::stable_sort(visible.begin(), visible.end(), [&](const auto& a, const auto& b) {
        // The comparison looks triggers up in `account.reminders`, which the sort does not move.
        auto at_a = member_trigger(account, a);
        auto at_b = member_trigger(account, b);
        if (at_a.has_value() != at_b.has_value()) return !at_a.has_value();
        if (at_a && at_b && *at_a != *at_b) return *at_a < *at_b;
        return a.reminder_id < b.reminder_id;
    });
    return true;
}

void drop_visible_members(ReminderDeliveryState& delivery, const std::string& reminder_id,
                          std::optional<std::uint64_t> generation) {
    std::erase_if(delivery.visible, [&](const ReminderDeliveryMember& member) {
        return member.reminder_id == reminder_id && (!generation || member.schedule_generation == *generation);
    });
    // A deadline left on an empty group would still count as expired on the next activation.
    if (delivery.visible.empty()) delivery.auto_dismiss_at_ms.reset();
}

void prune_visible_members(ReminderAccountState& account) {
    std::erase_if(account.delivery.visible, [&](const ReminderDeliveryMember& member) {
        auto found = account.reminders.find(member.reminder_id);
        if (found == account.reminders.end()) return true;
        const auto& reminder = found->second;
        if (reminder.schedule_generation != member.schedule_generation) return true;
        return reminder.acknowledged_schedule_generation == member.schedule_generation;
    });
    if (account.delivery.visible.empty()) account.delivery.auto_dismiss_at_ms.reset();
}

}  // namespace reminders
