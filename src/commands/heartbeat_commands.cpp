/*
 * Each adapter takes its inputs out of the call one by one, stops at the first that cannot be read
 * and sends that error as the reply. With every input in hand it calls one heartbeat function and
 * passes the result to answer, so a call handled here gets its reply on whichever path it leaves.
 * The two report adapters also compare the caller's window label with a fixed one through
 * refuse_unless. The others, apart from the crash summary, hand the label on to the heartbeat
 * function.
 */
#include "commands/heartbeat_commands.hpp"

#include "commands/arguments.hpp"
#include "commands/replies.hpp"
#include "heartbeat/recorder.hpp"
#include "heartbeat/report.hpp"

namespace commands {
namespace {

// True means refused and already answered, so the caller must return at once or the call would be
// answered twice. With label "ask" and a call from "report", the page gets "open_report_window is
// not available to this window".
bool refuse_unless(const shell::CommandCall& call, std::string_view label, std::string_view command) {
    if (call.window_label == label) return false;
    call.reply.send(error_reply(std::string(command) + " is not available to this window"));
    return true;
}

}  // namespace

void set_app_heartbeat_user_id_adapter(shell::CommandCall call) {
    auto user = read_optional<std::string>({"set_app_heartbeat_user_id", "userId", call}, text_value);
    // The trailing void() gives the return expression type void whatever send returns, so one
    // statement can both answer and leave.
    if (!user) return call.reply.send(error_reply(user.error())), void();
    answer(call.reply, heartbeat::set_app_heartbeat_user_id(call.app, call.window_label, *user));
}

void read_app_heartbeat_samples_adapter(shell::CommandCall call) {
    auto settle = read_bool({"read_app_heartbeat_samples", "settle", call});
    if (!settle) return call.reply.send(error_reply(settle.error())), void();
    answer(call.reply, heartbeat::read_app_heartbeat_samples(call.app, call.window_label, *settle));
}

// The inputs are read in a fixed order: with both parts and today malformed, the page hears only
// about parts.
void prepare_app_heartbeat_batches_adapter(shell::CommandCall call) {
    constexpr std::string_view kCommand = "prepare_app_heartbeat_batches";
    auto parts = read_list<heartbeat::DayPart>({kCommand, "parts", call}, heartbeat::day_part_value);
    if (!parts) return call.reply.send(error_reply(parts.error())), void();
    auto today = read_text({kCommand, "today", call});
    if (!today) return call.reply.send(error_reply(today.error())), void();
    auto flush = read_bool({kCommand, "flushCurrent", call});
    if (!flush) return call.reply.send(error_reply(flush.error())), void();
    // parts is moved because the list is not needed here again.
    answer(call.reply, heartbeat::prepare_app_heartbeat_batches(call.app, call.window_label, std::move(*parts), *today,
                                                                *flush));
}

void acknowledge_app_heartbeat_batch_adapter(shell::CommandCall call) {
    auto id = read_text({"acknowledge_app_heartbeat_batch", "batchId", call});
    if (!id) return call.reply.send(error_reply(id.error())), void();
    answer(call.reply, heartbeat::acknowledge_app_heartbeat_batch(call.app, call.window_label, *id));
}

// State and payload are read before the window is checked, so a call from the wrong window with a
// bad payload gets the payload's error, not the refusal.
void open_report_window_adapter(shell::CommandCall call) {
    auto state = read_state<heartbeat::ReportState>({"open_report_window", "state", call});
    if (!state) return call.reply.send(error_reply(state.error())), void();
    auto payload = read_record<heartbeat::ReportPayload>({"open_report_window", "payload", call},
                                                         heartbeat::report_payload_value);
    if (!payload) return call.reply.send(error_reply(payload.error())), void();
    // Reports come from the assistant's panel only; the report page itself never opens one.
    if (refuse_unless(call, "ask", "open_report_window")) return;
    // The first star on state opens the result of the reading, the second follows the handle
    // inside it to the shared state.
    answer(call.reply, heartbeat::show_report_window(call.app, **state, std::move(*payload)));
}

// A failed state lookup is answered before the label is looked at, as in
// open_report_window_adapter, but here the label must be "report".
void take_report_payload_adapter(shell::CommandCall call) {
    auto state = read_state<heartbeat::ReportState>({"take_report_payload", "state", call});
    if (!state) return call.reply.send(error_reply(state.error())), void();
    if (refuse_unless(call, "report", "take_report_payload")) return;
    answer(call.reply, heartbeat::take_report_payload(**state));
}

void get_recent_desktop_crash_summary_adapter(shell::CommandCall call) {
    auto channel = read_text({"get_recent_desktop_crash_summary", "buildChannel", call});
    if (!channel) return call.reply.send(error_reply(channel.error())), void();
    // The summary comes back as a plain value, so it is wrapped as a successful result to fit
    // answer.
    answer(call.reply, base::Result<base::Json>(heartbeat::recent_desktop_crash_summary(*channel)));
}

}  // namespace commands
