/*
 * Builds the application, runs its setup steps in a fixed order and turns the first exit request
 * into a delayed quit. run wires plugins, commands and the setup callback into a builder, makes
 * the context on a thread with a large stack, then hands control to the event loop, whose events
 * reach handle_run_event. The states that setup puts in place first are shared with the later
 * steps and with the quit, which depends on the quitting flag in AppState.
 */
#include "app/startup.hpp"

#include <algorithm>
#include <optional>

#include "account/account_state.hpp"
#include "app/ask_wiring.hpp"
#include "app/tray.hpp"
#include "assistant/ask_native_state.hpp"
#include "assistant/ask_window.hpp"
#include "assistant/tutorial_runtime.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/start_trace.hpp"
#include "commands/command_table.hpp"
#include "core/app_state.hpp"
#include "core/locale_config.hpp"
#include "core/settings.hpp"
#include "devices/device_commands.hpp"
#include "heartbeat/recorder.hpp"
#include "heartbeat/report_state.hpp"
#include "main_window/main_window.hpp"
#include "media/cache_state.hpp"
#include "media/keying.hpp"
#include "pet_window/composition.hpp"
#include "pet_window/display_recovery.hpp"
#include "pet_window/peers.hpp"
#include "pet_window/pet_window.hpp"
#include "pet_window/shared_state.hpp"
#include "pet_window/visibility.hpp"
#include "platform/languages.hpp"
#include "platform/thread.hpp"
#include "presentations/overlay_state.hpp"
#include "presentations/pet_window_facing.hpp"
#include "presentations/screensaver_window.hpp"
#include "reminders/delivery_window.hpp"
#include "reminders/store.hpp"
#include "reminders/timer.hpp"
#include "runtime/runtime.hpp"
#include "shell/backend.hpp"
#include "shell/builtins.hpp"
#include "system/launch_at_login.hpp"
#include "system/system_events.hpp"
#include "updates/updater.hpp"

namespace app {
namespace {

// 8 * 1024 * 1024 is 8,388,608 bytes. The fatal message below spells the size out as well, so the
// two change together.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// The context is built on a thread of its own with a generous stack: the asset
// table and configuration are large values built in one go.
base::Result<context::AppContext> build_context_on_large_stack(
    const std::function<base::Result<context::AppContext>()>& build) {
    // Written by the other thread through a reference and read here without a lock. That holds
    // only because the call comes back after build has finished, and it is also why the
    // dereference below finds a value.
    std::optional<base::Result<context::AppContext>> result;
    auto started = platform::run_on_thread_with_stack("app-context", kContextThreadStack, [&] { result = build(); });
    if (!started) base::fatal("unable to create thread with 8MiB stack");
    return std::move(*result);
}

// Aborts makes setup_app stop and answer the step's failure. With Logs the loop goes on to the
// next step and drops the status, so a step that wants its failure on record writes the line
// itself, as "restore main window" does.
enum class OnFailure { Logs, Aborts };

struct SetupStep {
    const char* name;
    OnFailure on_failure;
    std::function<base::Status(shell::App&)> run;
};



}  // namespace

// Compares whole arguments at any position, so a longer argument that merely contains the text
// does not count.
bool has_autostart_arg(std::vector<std::string> args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == kAutostartArg; });
}

base::Status setup_app(bool autostart, shell::App& app) {
    auto load = core::init_settings(platform::preferred_ui_languages());

    // The order matters: a step may use what an earlier one has put in place, so a new step
    // belongs after those it relies on. Two steps hold load by reference, which is valid because
    // all of them run in the loop below, before this function returns.
    const std::vector<SetupStep> steps = {
        {"state", OnFailure::Aborts,
         [&](shell::App& a) {
             // handle_run_event ends the program when it finds no AppState, so this is managed
             // before anything else.
             a.manage(std::make_shared<core::AppState>(load.settings));
             a.manage(heartbeat::new_heartbeat_state(a.runtime().clock().now()));
             a.manage(std::make_shared<reminders::ReminderState>());
             a.manage(std::make_shared<presentations::FullscreenOverlay>());
             pet_window::manage_pet_window_state(a);
             presentations::install_pet_window_facing(a);
             // The Ask window's state follows the pet's; the Ask subsystem cannot ask the pet window itself.
             pet_window::update_pet_window_peers(a, [](pet_window::PetWindowPeers& peers) {
                 peers.publish_ask_native_state = [](const shell::App& handle) {
                     (void)assistant::publish_ask_native_state(handle);
                 };
             });
             a.manage(std::make_shared<devices::DeviceToolsState>());
             // Tests may have set the media cache's download limits already.
             a.state_or_emplace<media::MediaCacheState>();
             // Green-screen keying runs the real ffmpeg unless a test put a stand-in first.
             if (!a.try_state<media::KeyingService>()) {
                 a.manage(std::make_shared<media::KeyingService>(media::ffmpeg_keying_service()));
             }
             return base::ok();
         }},
        {"reminders", OnFailure::Logs,
         [](shell::App& a) {
             reminders::load_reminder_state(a);
             // A lock, sleep or wake-up restarts the due-time schedule.
             system_integration::update_system_event_hooks(a, [](system_integration::SystemEventHooks& hooks) {
                 hooks.restart_reminder_schedule_after_system_event = [](shell::App& handle,
                                                                         system_integration::WellnessSystemState state) {
                     reminders::restart_reminder_schedule_after_system_event(
                         handle, state == system_integration::WellnessSystemState::Active);
                 };
             });
             return base::ok();
         }},
        {"page failure text", OnFailure::Logs,
         [](shell::App& a) {
             // The text is worked out at each call, so it follows the locale of that moment. The
             // weak handle keeps the backend from holding the app alive; once the app is gone the
             // default locale is used.
             a.backend().set_page_failure_text([weak = shell::WeakApp(a)] {
                 const shell::App handle = weak.lock();
                 const std::string locale = handle ? core::current_locale(handle) : core::default_locale();
                 return core::native_messages_for_locale(locale).pages_stopped;
             });
             return base::ok();
         }},
        {"heartbeat", OnFailure::Logs, [](shell::App& a) { heartbeat::init_app_heartbeat(a); return base::ok(); }},
        {"autostart", OnFailure::Logs, [&](shell::App& a) { return system_integration::sync_autostart_at_startup(a, load); }},
        {"restore main window", OnFailure::Logs,
         [](shell::App& a) {
             if (auto restored = main_window::restore_main_window(a); !restored) {
                 // The failure is logged here and the step still answers ok, as the step that
                 // shows the window does too.
                 base::log_line("main-window", "failed to restore main window: " + restored.error());
             }
             return base::ok();
         }},
        {"show main window", OnFailure::Logs,
         [autostart](shell::App& a) {
             // A start at login leaves the main window unshown. Any other start shows it here,
             // after the restore step has had its turn.
             if (autostart) return base::ok();
             if (auto shown = main_window::show_main_window(a); !shown) {
                 base::log_line("startup", "failed to show main window: " + shown.error());
             }
             return base::ok();
         }},
        {"screensaver window", OnFailure::Aborts, presentations::create_screensaver_window},
        {"pet window", OnFailure::Aborts, pet_window::create_pet_window},
        {"pet display recovery", OnFailure::Logs,
         [](shell::App& a) {
             pet_window::install_display_recovery(a);
             return base::ok();
         }},
        {"assistant tutorial", OnFailure::Aborts,
         [](shell::App& a) {
             (void)assistant::tutorial_runtime(a);
             // Installed ahead of the "ask window" step, so the window is not created before the
             // services it calls on.
             install_ask_services(a);
             return base::ok();
         }},
        {"report", OnFailure::Aborts,
         [](shell::App& a) {
             a.manage(std::make_shared<heartbeat::ReportState>());
             return base::ok();
         }},
        {"sign-in", OnFailure::Aborts,
         [](shell::App& a) {
             a.manage(std::make_shared<account::SignInState>());
             return base::ok();
         }},
        {"ask window", OnFailure::Aborts, assistant::create_ask_window},
        {"ask window events", OnFailure::Aborts,
         [](shell::App& a) {
             // Has to follow the step before it, which creates the window these events belong to.
             assistant::attach_ask_window_events(a);
             return base::ok();
         }},
        {"reminder window", OnFailure::Aborts,
         [](shell::App& a) -> base::Status {
             // Creation answers more than a status, so only its error text is passed on and
             // success becomes a plain ok.
             if (auto created = reminders::create_reminder_window(a); !created) return base::fail(created.error());
             return base::ok();
         }},
        {"system events", OnFailure::Logs, system_integration::start_system_event_listener},
        {"network changes", OnFailure::Logs, system_integration::register_network_change_listener},
        {"tray", OnFailure::Aborts, build_tray},
    };
    for (const auto& step : steps) {
        auto status = step.run(app);
        // Written for a failed step as well, before the return below, so when setup stops the last
        // trace line names the step that stopped it.
        if (base::tracing_start()) base::trace_start(std::string("setup step `") + step.name + "` done");
        if (!status && step.on_failure == OnFailure::Aborts) return status;
    }
    return base::ok();
}

// Runs in the instance that is already open, with the arguments of the newer start. A failure to
// show the window is only logged, and the running program carries on.
void focus_main_window_from_second_instance(shell::App& app, std::vector<std::string> args, std::string) {
    // A login entry firing while the program already runs never brings it forward.
    if (has_autostart_arg(std::move(args))) return;
    if (auto shown = main_window::show_main_window(app); !shown) {
        base::log_line("single-instance", "failed to focus main window: " + shown.error());
    }
}

void hide_every_window(const shell::App& app) {
    for (const auto& window : app.windows()) {
        // One window that cannot be hidden does not keep the others on screen: the failure is
        // logged and the loop goes on.
        if (auto hidden = window.hide(); !hidden) {
            base::log_line("startup", "failed to hide the window `" + window.label() + "` when quitting: " + hidden.error());
        }
    }
}

void quit_after_delay(const shell::App& app) {
    // The timer's callback keeps a copy of its own, because the caller's reference need not be
    // valid any more when the delay ends.
    shell::App handle = app;
    app.runtime().after(std::chrono::duration_cast<runtime::Duration>(kQuitDelay),
                        [handle] {
                            base::trace_quit("hold over");
                            handle.request_exit(0);
                        });
}

// The first exit request is held back: windows are hidden, the pages are told and a second request
// is scheduled. That second one finds quitting already set and returns without prevent_exit, so
// the exit goes through. A further request made during the delay takes the same way and ends the
// program early.
void handle_run_event(shell::App& app, shell::RunEvent& event, const std::function<void()>& on_quit_begun) {
    if (event.kind() != shell::RunEventKind::ExitRequested) return;
    auto state = app.try_state<core::AppState>();
    if (!state) base::fatal("the application state is not managed");
    // Of two requests arriving together exactly one sees false and holds the exit back.
    if (state->quitting.exchange(true)) return;
    base::trace_quit("exit request taken");
    event.prevent_exit();
    // Placed after the quitting test, so it runs at most once however many exit requests arrive.
    if (on_quit_begun) on_quit_begun();
    // The user sees the program go at once; its pages keep running hidden for the
    // delay, which is theirs to finish their work in.
    hide_every_window(app);
    heartbeat::record_quit_heartbeat_sample(app);
    (void)assistant::emit_ask_close_requested(app);
    (void)app.emit("app://quit-requested", nullptr);
    // Comes last, so the delay starts counting only after the windows are hidden and the pages
    // have been told to finish.
    quit_after_delay(app);
}

int run(RunOptions options) {
    shell::AppBuilder builder;
    builder.single_instance(focus_main_window_from_second_instance);
    builder.launch_at_login({kAutostartArg});
    // Read once here and captured by value below, since the setup callback runs later than this
    // statement.
    const bool autostart = has_autostart_arg(options.args);
    for (auto& plugin : shell::builtin_plugins(std::move(options.dialogs), updates::updater_plugin())) builder.plugin(std::move(plugin));
    builder.setup([autostart](shell::App& app) { return setup_app(autostart, app); });
    builder.invoke_handler(commands::invoke_handler(options.runtime));

    auto built_context = build_context_on_large_stack(options.build_context);
    if (!built_context) {
        base::log_line("startup", "generated application context failed during creation: " + built_context.error());
        // A context that cannot be built ends in an exit code the caller receives, while a failure
        // to build the application from it is fatal.
        return kContextFailureExitCode;
    }
    auto app = builder.build(std::move(built_context->config), options.backend, options.runtime);
    if (!app) base::fatal("error while building the application: " + app.error());
    // The line above moved only the config out of the context, so the endpoints are still whole.
    // They are managed before on_app_built and the event loop, so both can already find them.
    app->manage(std::make_shared<context::ServiceEndpointsState>(built_context->endpoints));
    if (options.on_app_built) options.on_app_built(*app);
    // The callback is moved into the handler, which keeps it alive for as long as the loop may
    // call it.
    return app->run([on_quit_begun = std::move(options.on_quit_begun)](shell::App& handle, shell::RunEvent& event) {
        handle_run_event(handle, event, on_quit_begun);
    });
}

}  // namespace app
