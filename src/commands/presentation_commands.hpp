/*
 * Collects the presentation commands in one table, most of them rows that read the inputs, call a
 * function and answer with what it returns. Three commands finish later than the call that starts
 * them, so they have hand-written runners instead. A runner reads and checks its inputs, answers
 * at once if one fails, and otherwise starts the work with a callback that sends the reply when
 * the outcome arrives. The reply channel is copied into that callback because the call itself is
 * gone once the runner returns.
 */
#pragma once
// The pet presentations' commands: the fullscreen overlay (wellness breaks and the
// screensaver), the wellness preferences, timed-away Skills, the Skill menu and
// cursor, and the pet side of the skill tutorial.
#include <array>

#include "commands/command_row.hpp"
#include "core/app_state.hpp"
#include "presentations/overlay_state.hpp"
#include "presentations/screensaver.hpp"
#include "presentations/skill_menu.hpp"
#include "presentations/skill_tutorial.hpp"
#include "presentations/skill_tutorial_presenter.hpp"
#include "presentations/system_state.hpp"
#include "presentations/timed_away.hpp"
#include "presentations/wellness.hpp"
#include "presentations/wellness_return.hpp"

namespace commands {

namespace presentation_detail {

// The restore answers once its main-thread steps and the pause between them are done.
inline void run_restore_pet_after_wellness(shell::CommandCall call) {
    auto generation = shell::read_optional<std::uint64_t>(
        shell::ArgumentRequest{"restore_pet_after_wellness", "generation", call}, shell::u64_value);
    // A failed reading ends here, before the restore has been started, so the callback will not
    // send a second reply.
    if (!generation) {
        call.reply.send(shell::error_reply(generation.error()));
        return;
    }
    // Copied out of call, which dies with this function; a reference captured in the callback
    // could dangle by the time the restore finishes.
    auto reply = call.reply;
    presentations::restore_pet_after_wellness(call.app, *generation, [reply](base::Result<bool> outcome) {
        // An error from the restore is passed on as a failed result, so the page can tell it from
        // an outcome of false.
        if (!outcome) {
            shell::answer(reply, base::Result<base::Json>(base::fail(outcome.error())));
            return;
        }
        // The boolean becomes JSON through its text: an outcome of true parses "true" and the page
        // receives true. False is still a successful answer.
        shell::answer(reply, base::Result<base::Json>(base::Json::parse(*outcome ? "true" : "false")));
    });
}

// Six inputs are read before anything is shown, the calling window first, and the first failure is
// the only one reported.
inline void run_present_skill_tutorial(shell::CommandCall call) {
    constexpr std::string_view name = "present_skill_tutorial";
    // Captures call by reference, so it is fit only for use before this function returns and must
    // not be moved into the callback below. It returns void, which allows the short form of
    // answering and leaving in one statement.
    auto fail = [&](const std::string& error) { call.reply.send(shell::error_reply(error)); };
    auto window = shell::read_calling_window(shell::ArgumentRequest{name, "", call});
    if (!window) return fail(window.error());
    auto pet_id = shell::read_text(shell::ArgumentRequest{name, "petId", call});
    if (!pet_id) return fail(pet_id.error());
    auto skill_id = shell::read_text(shell::ArgumentRequest{name, "skillId", call});
    if (!skill_id) return fail(skill_id.error());
    auto correlation_id = shell::read_text(shell::ArgumentRequest{name, "correlationId", call});
    if (!correlation_id) return fail(correlation_id.error());
    // showHint and anchor may be left out, unlike the ids above, but a value that is present and
    // malformed still fails the call.
    auto show_hint = shell::read_optional<bool>(shell::ArgumentRequest{name, "showHint", call}, shell::bool_value);
    if (!show_hint) return fail(show_hint.error());
    auto anchor = shell::read_optional<presentations::SkillTutorialAnchor>(
        shell::ArgumentRequest{name, "anchor", call}, presentations::read_skill_tutorial_anchor);
    if (!anchor) return fail(anchor.error());
    auto reply = call.reply;
    // The three ids are all read as text, so the compiler would not notice a swap: the order is
    // pet, skill, correlation. The outcome is already JSON and goes to the page unchanged.
    presentations::present_skill_tutorial(call.app, *window, std::move(*pet_id), std::move(*skill_id),
                                          std::move(*correlation_id), *show_hint, *anchor,
                                          [reply](base::Result<base::Json> outcome) { shell::answer(reply, outcome); });
}

// Follows the pattern of run_present_skill_tutorial, with two ids and a boolean outcome.
inline void run_finish_skill_tutorial_handoff(shell::CommandCall call) {
    constexpr std::string_view name = "finish_skill_tutorial_handoff";
    auto fail = [&](const std::string& error) { call.reply.send(shell::error_reply(error)); };
    auto window = shell::read_calling_window(shell::ArgumentRequest{name, "", call});
    if (!window) return fail(window.error());
    auto correlation_id = shell::read_text(shell::ArgumentRequest{name, "correlationId", call});
    if (!correlation_id) return fail(correlation_id.error());
    auto pet_id = shell::read_text(shell::ArgumentRequest{name, "petId", call});
    if (!pet_id) return fail(pet_id.error());
    auto reply = call.reply;
    // Here the correlation id comes before the pet id, the opposite of present_skill_tutorial, so
    // arguments must not be copied from one call to the other.
    presentations::finish_skill_tutorial_handoff(
        call.app, *window, std::move(*correlation_id), std::move(*pet_id), [reply](base::Result<bool> outcome) {
            // The error has to be moved from a boolean result into a JSON one, because answer is
            // given JSON results on both paths.
            if (!outcome) return shell::answer(reply, base::Result<base::Json>(base::fail(outcome.error())));
            shell::answer(reply, base::Result<base::Json>(base::Json::parse(*outcome ? "true" : "false")));
        });
}

}  // namespace presentation_detail

// The three custom rows are marked async, so their runners start on the task runtime, before any
// input is read. The name in such a row is what a page's call is matched against, while the runner
// repeats it for its argument requests; keep the two equal when renaming. Generation is a required
// number in the rows here that list it, but run_restore_pet_after_wellness reads its own as
// optional. Custom and ordinary rows must share one type, since the array deduces its element type
// from all of them.
inline constexpr std::array kPresentationCommandRows = {
    sync_row<"acknowledge_pet_skill_tutorial_presentation", presentations::acknowledge_pet_skill_tutorial_presentation,
             in::App, in::CallingWindow, in::Text<"correlationId">>(),
    sync_row<"acknowledge_wellness_visible_frame", presentations::acknowledge_wellness_visible_frame, in::App,
             in::U64<"generation">>(),
    sync_row<"begin_pet_skill_away", presentations::begin_pet_skill_away, in::App, in::CallingWindow,
             in::Text<"requestId">, in::U64<"awayDurationSec">>(),
    sync_row<"cancel_pet_skill_away", presentations::cancel_pet_skill_away, in::App, in::CallingWindow,
             in::Text<"requestId">>(),
    sync_row<"cancel_pet_skill_tutorial_presentation", presentations::cancel_pet_skill_tutorial_presentation, in::App,
             in::CallingWindow, in::Text<"correlationId">>(),
    custom_row("finish_skill_tutorial_handoff", CommandKind::Async,
               &presentation_detail::run_finish_skill_tutorial_handoff),
    sync_row<"get_screensaver_state", presentations::get_screensaver_state, in::App>(),
    sync_row<"get_wellness_system_state", presentations::get_wellness_system_state, in::State<core::AppState>>(),
    sync_row<"hide_screensaver", presentations::hide_screensaver, in::App, in::U64<"generation">>(),
    sync_row<"hide_wellness", presentations::hide_wellness, in::App, in::U64<"generation">>(),
    sync_row<"prepare_pet_return_after_wellness", presentations::prepare_pet_return_after_wellness, in::App,
             in::U64<"generation">>(),
    sync_row<"present_screensaver", presentations::present_screensaver, in::App, in::U64<"generation">>(),
    sync_row<"present_wellness", presentations::present_wellness, in::App, in::U64<"generation">>(),
    custom_row("present_skill_tutorial", CommandKind::Async, &presentation_detail::run_present_skill_tutorial),
    sync_row<"preview_screensaver", presentations::preview_screensaver, in::App>(),
    sync_row<"release_wellness_presentation", presentations::release_wellness_presentation, in::App,
             in::U64<"generation">>(),
    sync_row<"restore_pet_after_skill_away", presentations::restore_pet_after_skill_away, in::App, in::CallingWindow,
             in::Text<"requestId">>(),
    custom_row("restore_pet_after_wellness", CommandKind::Async, &presentation_detail::run_restore_pet_after_wellness),
    sync_row<"set_pet_skill_cursor", presentations::set_pet_skill_cursor, in::App, in::CallingWindow,
             in::U64<"generation">, in::Optional<"kind", shell::text_value>>(),
    sync_row<"set_pet_skill_menu_open", presentations::set_pet_skill_menu_open, in::App, in::CallingWindow,
             in::Bool<"open">, in::Optional<"layoutGeneration", shell::u64_value>,
             in::Optional<"traceId", shell::text_value>>(),
    sync_row<"set_pet_skill_tutorial_open", presentations::set_pet_skill_tutorial_open, in::App, in::CallingWindow,
             in::Bool<"open">, in::Text<"correlationId">>(),
    sync_row<"set_wellness_preferences", presentations::set_wellness_preferences, in::App, in::Bool<"enabled">,
             in::Text<"frequency">>(),
    sync_row<"show_wellness", presentations::show_wellness, in::App, in::Text<"eventId">, in::Text<"petId">,
             in::Text<"title">, in::Text<"description">,
             in::Record<"videoPaths", presentations::read_video_paths>>(),
};

}  // namespace commands
