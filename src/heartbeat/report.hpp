#pragma once
// The report window: the Ask page hands over an assistant-made HTML report,
// the native side keeps it and opens (or brings forward) the "report" window,
// whose page takes it. Also the crash-summary query, which has nothing to
// report on this platform.
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "heartbeat/report_state.hpp"

namespace shell {
class App;
}

namespace heartbeat {

inline constexpr const char* kReportLabel = "report";

// {"title", "fileName", "html", "sourcePath"?, "accountId"?} or an array of 3 to 5 values.
base::Result<ReportPayload> report_payload_value(const base::Json& value);
base::Json report_payload_to_json(const ReportPayload& payload);

// Stores the payload, then creates the report window or brings it forward and
// tells its page. Window work runs on the main thread; callable from any thread.
base::Status show_report_window(const shell::App& app, ReportState& state, ReportPayload payload);

// A copy of the stored payload, or null before the first report.
base::Result<base::Json> take_report_payload(ReportState& state);

// The page commands: reports come from the Ask page only, and only the report
// page takes them (a report's own scripts never reach either).
base::Status open_report_window(const shell::App& app, const std::string& caller, ReportState& state,
                                ReportPayload payload);
base::Result<base::Json> take_report_payload_for(const std::string& caller, ReportState& state);

// Always null here: no crash reports are collected on this platform.
base::Json recent_desktop_crash_summary(std::string_view build_channel);

}  // namespace heartbeat
