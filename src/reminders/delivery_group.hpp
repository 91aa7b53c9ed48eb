#pragma once
// How due reminders become the shown delivery group: the reminders that fall due in
// one minute form one group; a later minute's group replaces the one shown.
#include <cstdint>

#include "reminders/records.hpp"
#include "reminders/reminder_time.hpp"

namespace reminders {

// Not acknowledged, not already shown at its schedule, its time readable, falling
// between the trigger and now, and in the trigger's minute.
bool is_due_for_trigger(const Reminder& reminder, const ReminderAccountState& account, const ReminderInstant& trigger,
                        const ReminderInstant& now, std::int64_t trigger_minute);

// Gathers the reminders due for `trigger` into the account's shown group; answers
// whether any was due. Reminders of the shown group's own minute join it; any
// other minute replaces it. The deadline moves to ten minutes after `now`.
bool collect_due_reminders(ReminderAccountState& account, const ReminderInstant& trigger, const ReminderInstant& now);

// Removes the shown members of `reminder_id` (at `generation` when given); an
// emptied group loses its deadline.
void drop_visible_members(ReminderDeliveryState& delivery, const std::string& reminder_id,
                          std::optional<std::uint64_t> generation);

// Keeps only members whose reminder still stands, unacknowledged, at the member's schedule.
void prune_visible_members(ReminderAccountState& account);

}  // namespace reminders
