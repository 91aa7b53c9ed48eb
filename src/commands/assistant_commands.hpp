/*
 * Builds a compile-time table that ties each command name to an assistant function, the way it
 * runs and the inputs it reads. The row templates generate the adapters: inputs are read in the
 * order written, the first failure is answered with its text and ends the call, and otherwise the
 * values become the function's arguments in that same order. Saving an answer is spread over
 * several commands: begin takes a name, while append, commit and abandon say which save they mean
 * by the "save" number.
 */
#pragma once
// The commands of the Ask window and the assistant tutorial. Each body judges the
// calling window itself (only the download is open to every window).
#include <array>

#include "assistant/answer_save.hpp"
#include "assistant/ask_close.hpp"
#include "assistant/ask_frame.hpp"
#include "assistant/ask_native_state.hpp"
#include "assistant/ask_window.hpp"
#include "assistant/download.hpp"
#include "assistant/tutorial_progress.hpp"
#include "assistant/tutorial_records.hpp"
#include "assistant/tutorial_runtime.hpp"
#include "assistant/tutorial_start.hpp"
#include "commands/command_row.hpp"

namespace commands {

// A row's inputs must match its function's parameters in count and order, because they are passed
// by position. A wrong type usually fails to compile, but swapping "width" and "height", both
// doubles, would not. The quoted keys are the argument names the page sends, so a key has to
// change on both sides together. sync_row suits short work, as it occupies the main thread; the
// answer-save and download rows use the blocking pool, and starting the tutorial is a runtime
// task. Row order is free, since join_rows sorts by name, but a repeated name makes names_unique
// false.
inline constexpr std::array kAssistantCommandRows = {
    blocking_row<"abandon_assistant_answer_save", assistant::abandon_assistant_answer_save, in::App, in::CallerLabel,
                 in::U32<"save">>(),
    blocking_row<"append_assistant_answer_save", assistant::append_assistant_answer_save, in::App, in::CallerLabel,
                 in::U32<"save">, in::Text<"text">>(),
    sync_row<"assistant_tutorial_action", assistant::assistant_tutorial_action, in::App, in::CallerLabel,
             in::Text<"runId">, in::Record<"step", assistant::read_step_value>,
             in::Record<"action", assistant::read_action_value>>(),
    blocking_row<"begin_assistant_answer_save", assistant::begin_assistant_answer_save, in::App, in::CallerLabel,
                 in::Text<"name">>(),
    sync_row<"begin_ask_edge_resize", assistant::begin_ask_edge_resize, in::CallerLabel, in::Text<"direction">>(),
    blocking_row<"commit_assistant_answer_save", assistant::commit_assistant_answer_save, in::App,
                 in::CallerLabel, in::U32<"save">>(),
    sync_row<"complete_ask_close", assistant::complete_ask_close, in::App, in::CallerLabel,
             in::U64<"presentationId">>(),
    sync_row<"get_ask_native_state", assistant::get_ask_native_state, in::App, in::CallerLabel>(),
    sync_row<"get_ask_panel_mode", assistant::get_ask_panel_mode, in::App, in::CallerLabel>(),
    sync_row<"get_ask_shortcut_permission", assistant::get_ask_shortcut_permission, in::CallerLabel,
             in::Bool<"prompt">>(),
    sync_row<"get_ask_window_frame", assistant::get_ask_window_frame, in::App, in::CallerLabel>(),
    sync_row<"get_ask_window_presentation_id", assistant::get_ask_window_presentation_id, in::App, in::CallerLabel>(),
    sync_row<"get_assistant_tutorial", assistant::get_assistant_tutorial, in::App, in::CallerLabel>(),
    sync_row<"has_shown_assistant_tutorial", assistant::has_shown_assistant_tutorial, in::CallerLabel,
             in::Text<"accountId">>(),
    sync_row<"is_ask_window_visible", assistant::is_ask_window_visible, in::App, in::CallerLabel>(),
    sync_row<"mark_ask_message_sent", assistant::mark_ask_message_sent, in::App, in::CallerLabel>(),
    sync_row<"mark_assistant_tutorial_shown", assistant::mark_assistant_tutorial_shown, in::CallerLabel,
             in::Text<"accountId">>(),
    sync_row<"present_ask_window", assistant::present_ask_window, in::App, in::CallerLabel>(),
    sync_row<"request_ask_close", assistant::request_ask_close, in::App, in::CallerLabel>(),
    blocking_row<"save_assistant_download", assistant::save_assistant_download, in::App, in::CallerLabel,
                 in::Text<"name">, in::Text<"dataBase64">>(),
    sync_row<"set_ask_conversation_present", assistant::set_ask_conversation_present, in::App, in::CallerLabel,
             in::Bool<"present">>(),
    sync_row<"set_ask_shortcut_available", assistant::set_ask_shortcut_available, in::App, in::CallerLabel,
             in::Bool<"available">>(),
    sync_row<"set_ask_window_expanded", assistant::set_ask_window_expanded, in::App, in::CallerLabel,
             in::Bool<"expanded">>(),
    sync_row<"set_ask_window_frame", assistant::set_ask_window_frame, in::App, in::CallerLabel, in::Number<"x">,
             in::Number<"y">, in::Number<"width">, in::Number<"height">>(),
    async_row<"start_assistant_tutorial", assistant::start_assistant_tutorial, in::App, in::CallerLabel,
              in::Record<"target", assistant::read_target_value>>(),
};

}  // namespace commands
