/*
 * Hands the desktop to a new tutorial run: checks that nothing stands in the way, stores the run
 * in the shared slot, then sizes and places the full-monitor window and sends it the run's state.
 * A start request hops to the main thread and passes through begin_assistant_tutorial, which fills
 * the slot only after its checks and opens the window only after that, so a window failure has a
 * stored run to end. The window's events act on the same run: a page reload interrupts it and a
 * close request becomes an Escape action.
 */
#include "assistant/tutorial_start.hpp"

#include <array>
#include <filesystem>

#include "assistant/ask_frame.hpp"
#include "assistant/ask_services.hpp"
#include "assistant/tutorial_runtime.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "core/app_state.hpp"
#include "core/locale_config.hpp"
#include "pet_window/visibility.hpp"
#include "shell/app.hpp"

namespace assistant {
namespace {

// Shared by the early check and the one made under the lock, so both refusals read alike to the
// caller.
constexpr const char* kAlreadyActive = "Tutorial already active";
constexpr const char* kBusyDesktop = "Finish the current desktop interaction first";

// The error-code overload reports a missing or unreadable path as false instead of throwing
// through the start. A link to a regular file passes.
bool regular_file(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path), error) && !error;
}

void tutorial_window_event_handler(const shell::App& app, const shell::WindowEvent& event) {
    if (event.kind == shell::WindowEventKind::PageLoadStarted) {
        // A page that starts over has lost the run it was drawing; the first load, while
        // the run prepares, is the page coming up.
        auto current = assistant_tutorial_run_snapshot(app);
        if (current && current->step != Step::Preparing) interrupt_assistant_tutorial(app);
        return;
    }
    if (event.kind != shell::WindowEventKind::CloseRequested) return;
    // The window lives for the program; a close gesture is the user's way out of the run.
    if (event.prevent_close != nullptr) *event.prevent_close = true;
    auto current = assistant_tutorial_run_snapshot(app);
    // With no run there is nothing to escape from, but the close has already been refused, so the
    // window stays for the next start.
    if (!current) return;
    (void)apply_assistant_tutorial_action(app, current->run_id, current->step, Action::Escape, std::nullopt);
}

// Finds the window by its label and creates it, hidden, only when there is none. The event handler
// is registered on the creating path alone, so a reused window does not collect a second one.
base::Result<shell::Window> tutorial_window(const shell::App& app) {
    if (auto existing = app.get_window(kTutorialWindow)) return *existing;
    shell::WindowDescription description;
    description.label = kTutorialWindow;
    description.url = std::string("index.html?") + kTutorialWindow;
    description.title = core::localized_window_title(core::current_locale(app), kTutorialWindow);
    description.visible = false;
    description.decorations = false;
    description.shadow = false;
    description.transparent = true;
    description.always_on_top = true;
    description.resizable = false;
    description.skip_taskbar = true;
    auto created = app.create_window(description);
    if (!created) return base::fail(created.error());
    // The handler outlives this call, so it holds its own App rather than the reference passed in.
    app.on_window_event(kTutorialWindow,
                        [handle = shell::App(app)](const shell::WindowEvent& event) {
                            tutorial_window_event_handler(handle, event);
                        });
    return *created;
}

// Each step returns on failure before the next, so the timer is armed only for a window that was
// placed and told about the run. Ending the run after a failure is left to the caller.
base::Status open_assistant_tutorial_window(const shell::App& app, const shell::Monitor& monitor,
                                            const AssistantTutorialSnapshot& snapshot) {
    auto window = tutorial_window(app);
    if (!window) return base::fail(window.error());
    // Over the whole monitor, the panel area included, so the dim covers everything.
    if (auto sized = window->set_size(monitor.bounds.size); !sized) return sized;
    if (auto moved = window->set_position(monitor.bounds.position); !moved) return moved;
    if (auto sent = emit_assistant_tutorial_state(app, snapshot); !sent) return sent;
    // Any action applied before the delay passes makes this timer stale, so it interrupts only a
    // run that never got past its start.
    schedule_assistant_tutorial_timer(app, snapshot, kStartWatchdog, Action::Interrupted);
    return base::ok();
}

}  // namespace

// Everything up to the lock leaves the slot alone, so an early return needs no undoing. After the
// run is stored, a failure has to end it again.
base::Result<base::Json> begin_assistant_tutorial(const shell::App& app, const std::string& caller,
                                                  const Target& target) {
    if (caller != "main") return base::fail("Tutorial starts from Main only");
    // This also refuses when the tutorial state cannot be read, because the query answers true
    // then.
    if (is_assistant_tutorial_active(app)) return base::fail(kAlreadyActive);
    auto state = app.try_state<core::AppState>();
    // A pet name made only of white space counts as missing.
    if (!state || !state->ask_available.load() || base::trim_unicode_space(target.pet_name).empty()) {
        return base::fail("Assistant unavailable");
    }
    auto active_pet = tutorial_active_pet_id(app);
    if (!active_pet) return base::fail(active_pet.error());
    // The caller chose its target earlier; a pet switched since then would leave the run with the
    // wrong name and media.
    if (*active_pet != target.pet_id) return base::fail("Tutorial pet changed");
    // An Ask window whose visibility cannot be read is taken as hidden and does not block the
    // start.
    if (auto ask = app.get_window("ask"); ask && ask->is_visible().value_or(false)) return base::fail(kBusyDesktop);
    auto visibility = pet_window::desktop_window_visibility(app);
    if (!visibility) return base::fail(visibility.error());
    if (!visibility->pet_ready) return base::fail(kBusyDesktop);
    // All six files are checked before the run exists, so a missing one is reported here and not
    // halfway through the walk.
    for (const auto* path : {&target.sitting_image, &target.front_image, &target.lower_left_image,
                             &target.sitting_video, &target.front_video, &target.lower_left_video}) {
        if (!regular_file(*path)) return base::fail("Tutorial media unavailable");
    }
    auto main = app.get_window(caller);
    if (!main) return base::fail("Tutorial screen unavailable");
    auto position = main->outer_position();
    if (!position) return base::fail(position.error());
    auto size = main->outer_size();
    if (!size) return base::fail(size.error());
    auto monitor = monitor_of_window(app, {*position, *size});
    if (!monitor) return base::fail("Tutorial screen unavailable");

    auto runtime = tutorial_runtime(app);
    AssistantTutorialSnapshot snapshot;
    // fetch_add answers the value before the addition, so the first run gets epoch 1 and the
    // second 2. A start that fails after this point uses up its number.
    snapshot.run_epoch = runtime->run_epoch.fetch_add(1) + 1;
    auto run_id = base::new_uuid_v4();
    if (!run_id) return base::fail(run_id.error());
    snapshot.run_id = *run_id;
    snapshot.step = Step::Preparing;
    snapshot.target = target;
    {
        // The lock ends with this block: interrupting the run below needs the slot again, and the
        // mutex cannot be taken twice by one thread.
        auto slot = runtime->slot.lock();
        if (!slot) return base::fail(std::string(base::kPoisonedLock));
        // A start that passed the first check while another was being stored must not
        // replace that run.
        if (**slot) return base::fail(kAlreadyActive);
        ActiveTutorialRun run;
        run.snapshot = snapshot;
        run.run_monitor = *monitor;
        **slot = std::move(run);
    }
    // The run has to be in the slot already, since the start timer is armed on the stored run. If
    // the window fails, interrupting empties the slot; otherwise later starts would be refused as
    // already active.
    if (auto opened = open_assistant_tutorial_window(app, *monitor, snapshot); !opened) {
        interrupt_assistant_tutorial(app);
        return base::fail(opened.error());
    }
    return snapshot_json(snapshot);
}

// The work runs on the main thread, so the lambda owns copies of the caller and the target instead
// of referring to this call's arguments.
base::Result<base::Json> start_assistant_tutorial(const shell::App& app, const std::string& caller, Target target) {
    return app.call_on_main<base::Json>([caller, target = std::move(target)](const shell::App& main) {
        return begin_assistant_tutorial(main, caller, target);
    });
}

// Having no run is a normal answer, JSON null; only a window outside the three named gets an
// error.
base::Result<base::Json> get_assistant_tutorial(const shell::App& app, const std::string& caller) {
    if (caller != "main" && caller != "reminder" && caller != kTutorialWindow) {
        return base::fail("Tutorial snapshot unavailable");
    }
    auto snapshot = assistant_tutorial_run_snapshot(app);
    return snapshot ? snapshot_json(*snapshot) : base::Json(nullptr);
}

}  // namespace assistant
