/*
 * Ties each command name a page can call to the heartbeat function that serves it and to the
 * inputs that function needs. The table is constant data, and inline lets several source files
 * include it without clashing definitions.
 */
#pragma once
// The usage heartbeat (main window only), the report window (opened by the Ask
// page, read by the report page) and the crash summary.
#include <array>

#include "commands/command_row.hpp"
#include "heartbeat/heartbeat_daily.hpp"
#include "heartbeat/recorder.hpp"
#include "heartbeat/report.hpp"

namespace commands {

// Each input list follows the order of the function's arguments. The array's size and element type
// are deduced from the rows, so a new row needs no count but must have the same type as the rest.
// Only the crash summary and open_report_window are async.
inline constexpr std::array kHeartbeatCommandRows = {
    sync_row<"acknowledge_app_heartbeat_batch", heartbeat::acknowledge_app_heartbeat_batch, in::App, in::CallerLabel,
             in::Text<"batchId">>(),
    async_row<"get_recent_desktop_crash_summary", heartbeat::recent_desktop_crash_summary,
              in::Text<"buildChannel">>(),
    async_row<"open_report_window", heartbeat::open_report_window, in::App, in::CallerLabel,
              in::State<heartbeat::ReportState>, in::Record<"payload", heartbeat::report_payload_value>>(),
    sync_row<"prepare_app_heartbeat_batches", heartbeat::prepare_app_heartbeat_batches, in::App, in::CallerLabel,
             in::Record<"parts", heartbeat::day_parts_value>, in::Text<"today">, in::Bool<"flushCurrent">>(),
    sync_row<"read_app_heartbeat_samples", heartbeat::read_app_heartbeat_samples, in::App, in::CallerLabel,
             in::Bool<"settle">>(),
    sync_row<"set_app_heartbeat_user_id", heartbeat::set_app_heartbeat_user_id, in::App, in::CallerLabel,
             in::Optional<"userId", shell::text_value>>(),
    sync_row<"take_report_payload", heartbeat::take_report_payload_for, in::CallerLabel,
             in::State<heartbeat::ReportState>>(),
};

}  // namespace commands
