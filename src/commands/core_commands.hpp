/*
 * Declares the core's commands as constant data instead of hand-written adapters. A row ties a
 * page command name to the function that serves it and to the inputs that function needs, such as
 * the app handle, the calling window or a keyed argument. The kind of row decides how the command
 * is run, and the joined command table picks the array up from here.
 */
#pragma once
// The application core's commands: settings, locale, launch at login, the main
// window's presentation, links, diagnostics and the update install.
#include <array>

#include "commands/command_row.hpp"
#include "core/app_state.hpp"
#include "core/settings.hpp"
#include "core/settings_changes.hpp"
#include "main_window/main_window.hpp"
#include "system/desktop_notice.hpp"
#include "system/desktop_queries.hpp"
#include "system/launch_at_login.hpp"
#include "updates/updater.hpp"

namespace commands {

// The order of rows is free, since the joined table is sorted, but a name may not recur here or in
// another subsystem's rows, or the build stops. The quoted keys are what the page must send:
// open_skill_learning_panel needs "petId" and "skillId". The cast in the
// get_desktop_runtime_environment row selects the overload that takes the app handle; the bare
// function name would not say which one is meant.
inline constexpr std::array kCoreCommandRows = {
    sync_row<"complete_onboarding", core::complete_onboarding, in::App>(),
    sync_row<"dev_reset_locale", core::dev_reset_locale>(),
    async_row<"get_desktop_runtime_environment",
              static_cast<base::Json (*)(const shell::App&)>(system_integration::get_desktop_runtime_environment),
              in::App>(),
    sync_row<"get_main_window_presentation_id", main_window::get_main_window_presentation_id, in::CallingWindow>(),
    sync_row<"get_recent_input_activity", system_integration::get_recent_input_activity, in::App>(),
    sync_row<"get_settings", core::get_settings, in::State<core::AppState>>(),
    blocking_row<"install_cached_update", updates::install_cached_update, in::App, in::CallerLabel, in::U32<"rid">,
                 in::Channel<"onEvent">>(),
    sync_row<"log_fusion_bubble_resolution", system_integration::log_fusion_bubble_resolution,
             in::Text<"resolution">>(),
    sync_row<"open_external_url", system_integration::open_external_url, in::App, in::Text<"url">>(),
    // The bus call may wait on the desktop: never on a worker.
    blocking_row<"show_desktop_notification", system_integration::show_desktop_notification, in::App, in::CallerLabel,
                 in::Text<"title">, in::Text<"body">>(),
    sync_row<"open_skill_learning_panel", main_window::open_skill_learning_panel, in::App, in::Text<"petId">,
             in::Text<"skillId">>(),
    sync_row<"open_skill_lesson_from_reminder", main_window::open_skill_lesson_from_reminder, in::App,
             in::Text<"petId">, in::Text<"skillId">, in::Text<"startOperationId">>(),
    sync_row<"save_settings", core::save_settings, in::App, in::Record<"settings", core::read_settings_value>>(),
    sync_row<"set_launch_at_startup", system_integration::set_launch_at_startup, in::App, in::Bool<"enabled">>(),
    sync_row<"set_locale", core::set_locale, in::App, in::Text<"locale">>(),
};

}  // namespace commands
