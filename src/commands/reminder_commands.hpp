/*
 * Builds a compile-time table that ties each reminder command's name to the function of the same
 * name in `reminders` and to the list of inputs that function is given. A row has three parts in a
 * fixed order: the name as text, the function, then the `in::` entries. Entries such as `in::App`
 * and `in::CallerLabel` carry no key, while the others quote the argument key they belong to.
 * Structured arguments also name a `reminders::..._from_json` function for their conversion, so
 * the table holds no parsing or reminder logic of its own.
 */
#pragma once
// Reminders: the account's reminder state and its sync with the service, the
// operations pages commit, the due-time timing, the reminder window's
// presentation and delivery actions, and the reminder tutorial.
#include <array>

#include "commands/command_row.hpp"
#include "reminders/account_sync.hpp"
#include "reminders/delivery_window.hpp"
#include "reminders/operations.hpp"
#include "reminders/records.hpp"
#include "reminders/timer.hpp"
#include "reminders/tutorial.hpp"

namespace commands {

// The rows stand in alphabetical order by command name. The array's type and length are deduced,
// so every `sync_row` must yield one and the same type whatever its inputs are, and adding a row
// needs no count changed. Wherever `accountEpoch` appears it comes right after `accountId`. Two
// rows differ from the rest: `get_reminder_account_state` takes no caller label, and
// `set_reminder_pet_presence` takes the calling window in place of it. Only
// `activate_reminder_account` has an optional `accountId`.
inline constexpr std::array kReminderCommandRows = {
    sync_row<"acknowledge_reminder_tutorial", reminders::acknowledge_reminder_tutorial, in::App, in::CallerLabel,
             in::Text<"tutorialId">, in::Bool<"deferWindowRefresh">>(),
    sync_row<"activate_reminder_account", reminders::activate_reminder_account, in::App, in::CallerLabel,
             in::Optional<"accountId", shell::text_value>, in::U64<"accountEpoch">>(),
    sync_row<"apply_reminder_sync_response", reminders::apply_reminder_sync_response, in::App, in::CallerLabel,
             in::Text<"accountId">, in::U64<"accountEpoch">,
             in::Optional<"result", reminders::operation_result_from_json>,
             in::Record<"snapshot", reminders::snapshot_from_json>>(),
    sync_row<"begin_reminder_tutorial", reminders::begin_reminder_tutorial, in::App, in::CallerLabel>(),
    sync_row<"commit_reminder_delivery_action", reminders::commit_reminder_delivery_action, in::App, in::CallerLabel,
             in::Text<"accountId">, in::U64<"accountEpoch">, in::Record<"operations", reminders::operations_from_json>,
             in::Bool<"deferWindowRefresh">>(),
    sync_row<"commit_reminder_operation", reminders::commit_reminder_operation, in::App, in::CallerLabel,
             in::Text<"accountId">, in::U64<"accountEpoch">, in::Record<"operation", reminders::operation_from_json>>(),
    sync_row<"finish_assistant_tutorial_reminder_exit", reminders::finish_assistant_tutorial_reminder_exit, in::App,
             in::CallerLabel, in::Text<"tutorialId">>(),
    sync_row<"get_reminder_account_state", reminders::get_reminder_account_state, in::App, in::Text<"accountId">,
             in::U64<"accountEpoch">>(),
    sync_row<"get_reminder_delivery_presentation", reminders::get_reminder_delivery_presentation, in::App,
             in::CallerLabel>(),
    sync_row<"get_reminder_timing_state", reminders::get_reminder_timing_state, in::App, in::CallerLabel>(),
    sync_row<"mark_reminder_pet_artwork_ready", reminders::mark_reminder_pet_artwork_ready, in::App, in::CallerLabel,
             in::Text<"artworkKey">>(),
    sync_row<"mark_reminder_tutorial_opened", reminders::mark_reminder_tutorial_opened, in::App, in::CallerLabel,
             in::Text<"accountId">, in::Text<"runId">>(),
    sync_row<"open_reminder_entry", reminders::open_reminder_entry, in::App, in::CallerLabel>(),
    sync_row<"refresh_reminder_delivery_presentation", reminders::refresh_reminder_delivery_presentation, in::App,
             in::CallerLabel>(),
    sync_row<"resize_reminder_window", reminders::resize_reminder_window, in::App, in::CallerLabel,
             in::Number<"height">>(),
    sync_row<"set_reminder_daily_pet", reminders::set_reminder_daily_pet, in::App, in::CallerLabel, in::Text<"petId">,
             in::Bool<"daily">>(),
    sync_row<"set_reminder_pet_presence", reminders::set_reminder_pet_presence, in::App, in::CallingWindow,
             in::Text<"accountId">, in::U64<"accountEpoch">, in::Bool<"visible">>(),
    sync_row<"submit_reminder_tutorial_prompt", reminders::submit_reminder_tutorial_prompt, in::App, in::CallerLabel,
             in::Text<"tutorialId">>(),
};

}  // namespace commands
