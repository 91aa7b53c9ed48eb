/*
 * Translates page calls into calls on the core. An adapter reads its arguments by key from the
 * call, stops at the first one that fails with an error reply, and otherwise hands the core's
 * result to answer on the same reply channel. Four of them also require the shared state before
 * anything else. All run to the end on the calling thread except the update install, which moves
 * the whole call to the blocking pool.
 */
#include "commands/core_commands.hpp"

#include "commands/arguments.hpp"
#include "commands/replies.hpp"
#include "core/app_state.hpp"
#include "core/launch_at_login.hpp"
#include "core/main_window.hpp"
#include "core/small_commands.hpp"
#include "core/updater.hpp"
#include "core/settings.hpp"
#include "core/settings_changes.hpp"
#include "runtime/runtime.hpp"

namespace commands {
namespace {

// Every core command reads the shared state first; a missing state is answered here.
std::shared_ptr<core::AppState> state_or_answer(const shell::CommandCall& call, std::string_view command) {
    // A null return means the error reply has already gone out, so the caller must return at once
    // and send nothing more.
    auto state = read_state<core::AppState>({command, "state", call});
    if (!state) {
        call.reply.send(error_reply(state.error()));
        return nullptr;
    }
    return *state;
}

}  // namespace

void get_settings_adapter(shell::CommandCall call) {
    auto state = state_or_answer(call, "get_settings");
    if (!state) return;
    answer(call.reply, core::get_settings(*state));
}

// The state is checked before the argument is read, so a call that lacks both the state and a
// valid settings record is answered with the state error alone. The state pointer itself is
// dropped, because saving works through the app handle.
void save_settings_adapter(shell::CommandCall call) {
    if (!state_or_answer(call, "save_settings")) return;
    auto settings = read_record<core::Settings>({"save_settings", "settings", call}, core::read_settings_value);
    // The comma with void() discards whatever send yields, which lets a function returning void
    // send the reply and leave in one statement.
    if (!settings) return call.reply.send(error_reply(settings.error())), void();
    answer(call.reply, core::save_settings(call.app, std::move(*settings)));
}

// Takes no arguments from the page; the state is only tested for presence here.
void complete_onboarding_adapter(shell::CommandCall call) {
    if (!state_or_answer(call, "complete_onboarding")) return;
    answer(call.reply, core::complete_onboarding(call.app));
}

void set_locale_adapter(shell::CommandCall call) {
    if (!state_or_answer(call, "set_locale")) return;
    auto locale = read_text({"set_locale", "locale", call});
    if (!locale) return call.reply.send(error_reply(locale.error())), void();
    answer(call.reply, core::set_locale(call.app, *locale));
}

void dev_reset_locale_adapter(shell::CommandCall call) { answer(call.reply, core::dev_reset_locale()); }


void set_launch_at_startup_adapter(shell::CommandCall call) {
    auto enabled = read_bool({"set_launch_at_startup", "enabled", call});
    if (!enabled) return call.reply.send(error_reply(enabled.error())), void();
    answer(call.reply, core::set_launch_at_startup(call.app, *enabled));
}

void open_external_url_adapter(shell::CommandCall call) {
    auto url = read_text({"open_external_url", "url", call});
    if (!url) return call.reply.send(error_reply(url.error())), void();
    answer(call.reply, core::open_external_url(call.app, *url));
}

void log_fusion_bubble_resolution_adapter(shell::CommandCall call) {
    auto resolution = read_text({"log_fusion_bubble_resolution", "resolution", call});
    if (!resolution) return call.reply.send(error_reply(resolution.error())), void();
    answer(call.reply, core::log_fusion_bubble_resolution(*resolution));
}

// The core function is given the runtime rather than the app, and its value is wrapped as a
// successful result before it is answered. It is computed in place, before the adapter returns.
void get_desktop_runtime_environment_adapter(shell::CommandCall call) {
    answer(call.reply, base::Result<base::Json>(core::get_desktop_runtime_environment(call.app.runtime())));
}

void get_recent_input_activity_adapter(shell::CommandCall call) {
    answer(call.reply, base::Result<base::Json>(core::get_recent_input_activity()));
}

// The window comes from the call and not from an argument the page fills in. Its label must equal
// "main" exactly; a window with another label gets an error reply and no id.
void get_main_window_presentation_id_adapter(shell::CommandCall call) {
    constexpr std::string_view kName = "get_main_window_presentation_id";
    auto window = read_calling_window({kName, "window", call});
    if (!window) return call.reply.send(error_reply(window.error())), void();
    // Only the main page learns which presentation it is showing.
    if (window->label() != "main") {
        return answer(call.reply, base::Result<base::Json>(
                                      base::fail("main presentation can only be queried by the main window")));
    }
    answer(call.reply, base::Result<base::Json>(base::Json(core::main_window_presentation_id())));
}

// Both ids are required. They are read in the order petId, skillId, so when both are absent the
// reply names the failure of petId.
void open_skill_learning_panel_adapter(shell::CommandCall call) {
    constexpr std::string_view kName = "open_skill_learning_panel";
    auto pet_id = read_text({kName, "petId", call});
    if (!pet_id) return call.reply.send(error_reply(pet_id.error())), void();
    auto skill_id = read_text({kName, "skillId", call});
    if (!skill_id) return call.reply.send(error_reply(skill_id.error())), void();
    // show_main_window takes two separate targets after the app. The learning target is left empty
    // here and the detail target is filled; swapping the two positions would ask for the other
    // kind of page.
    answer(call.reply, core::show_main_window(call.app, std::nullopt,
                                              core::SkillDetailTarget{std::move(*pet_id), std::move(*skill_id)}));
}

// Differs from the panel command above in needing a third text, startOperationId, and in filling
// the learning target while the detail target stays empty. All three texts must be read before the
// window is touched, so a bad call never shows it.
void open_skill_lesson_from_reminder_adapter(shell::CommandCall call) {
    constexpr std::string_view kName = "open_skill_lesson_from_reminder";
    auto pet_id = read_text({kName, "petId", call});
    if (!pet_id) return call.reply.send(error_reply(pet_id.error())), void();
    auto skill_id = read_text({kName, "skillId", call});
    if (!skill_id) return call.reply.send(error_reply(skill_id.error())), void();
    auto operation_id = read_text({kName, "startOperationId", call});
    if (!operation_id) return call.reply.send(error_reply(operation_id.error())), void();
    answer(call.reply, core::show_main_window(call.app,
                                              core::SkillLearningTarget{std::move(*pet_id), std::move(*skill_id),
                                                                        std::move(*operation_id)},
                                              std::nullopt));
}

// The app handle is copied first because the call is moved into the task, after which call.app can
// no longer be relied on to reach the runtime.
void install_cached_update_adapter(shell::CommandCall call) {
    // Downloading and installing block for long: the work goes to the blocking pool.
    shell::App app = call.app;
    // The task owns the call, so the arguments, window label and reply channel outlive this
    // adapter's return. Argument errors are therefore also answered from the pool, not from the
    // calling thread.
    app.runtime().spawn_blocking([call = std::move(call)]() mutable {
        auto rid = read_u32({"install_cached_update", "rid", call});
        if (!rid) return call.reply.send(error_reply(rid.error())), void();
        auto channel = read_channel({"install_cached_update", "onEvent", call});
        if (!channel) return call.reply.send(error_reply(channel.error())), void();
        answer(call.reply, core::install_cached_update(call.app, call.window_label, *rid, *channel));
    });
}

}  // namespace commands
