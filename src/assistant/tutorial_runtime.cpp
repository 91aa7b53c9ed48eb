/*
 * Drives a tutorial run from step to step in answer to window actions, timers and a keyboard
 * shortcut. Moves go through apply_assistant_tutorial_action, which checks the action against the
 * run in the shared TutorialRuntime slot, stores the new step under the lock and then, with the
 * lock released, carries out its effects through enter_step or finish_run. An action that is late
 * or doesn't fit gives false; an error means that something failed or that the window may not send
 * the action. Timers carry a generation number, which changes with each move, so an old one can be
 * told apart.
 */
#include "assistant/tutorial_runtime.hpp"

#include <algorithm>

#include "assistant/ask_services.hpp"
#include "assistant/tutorial_progress.hpp"
#include "base/log.hpp"
#include "core/app_state.hpp"
#include "pet_window/visibility.hpp"
#include "pets/account_pets.hpp"
#include "shell/app.hpp"

namespace assistant {
namespace {

constexpr const char* kLogTag = "assistant-tutorial";

// These three skip the active-pet check and the comparison with the claimed step in
// apply_assistant_tutorial_action.
bool ends_run(Action action) {
    return action == Action::Skip || action == Action::Escape || action == Action::Interrupted;
}

bool is_final(Step step) { return step == Step::Completed || step == Step::Skipped; }

void set_owns_desktop(const shell::App& app, bool value) {
    if (auto state = app.try_state<core::AppState>()) state->assistant_tutorial_owns_desktop.exchange(value);
}

base::Json analytics(std::string_view event, base::Json properties) {
    base::Json out = base::Json::object();
    out["event"] = std::string(event);
    out["properties"] = std::move(properties);
    return out;
}

// A failed completion puts the run back at "complete" and the tutorial window in
// front, so the next "got-it" tries the finishing again.
base::Result<bool> completion_failure(const shell::App& app, const std::string& run_id, std::string error) {
    {
        // The run id is compared because another run may have taken the slot since; its step is
        // then left alone. The braces release the lock before the window calls.
        auto runtime = tutorial_runtime(app);
        if (auto slot = runtime->slot.lock(); slot && **slot && (**slot)->snapshot.run_id == run_id) {
            (**slot)->snapshot.step = Step::Complete;
        }
    }
    set_owns_desktop(app, true);
    if (auto window = app.get_window(kTutorialWindow)) {
        (void)window->show();
        (void)window->set_focus();
    }
    return base::fail(std::move(error));
}

// Closes a run at Completed or Skipped. The work that can be tried again comes first: while hiding
// or presenting a window may fail, the run stays in its slot, so a completed one can go back to
// Complete and a skipped one waits at Skipped for the next ending action. Once the slot is empty,
// failures are ignored or logged and the result is true.
base::Result<bool> finish_run(const shell::App& app, const AssistantTutorialSnapshot& snapshot) {
    const bool completed = snapshot.step == Step::Completed;
    auto services = ask_services(app);
    if (auto window = app.get_window(kTutorialWindow)) {
        if (auto hidden = window->hide(); !hidden) {
            if (completed) return completion_failure(app, snapshot.run_id, hidden.error());
            return base::fail(hidden.error());
        }
    }
    if (completed) {
        if (auto presented = services.present_main_window(app); !presented) {
            return completion_failure(app, snapshot.run_id, presented.error());
        }
    }
    services.refresh_reminders_after_tutorial(app);
    set_owns_desktop(app, false);
    {
        auto runtime = tutorial_runtime(app);
        auto slot = runtime->slot.lock();
        if (!slot) {
            if (completed) return completion_failure(app, snapshot.run_id, std::string(base::kPoisonedLock));
            return base::fail(std::string(base::kPoisonedLock));
        }
        if (**slot && (**slot)->pending_timer) app.runtime().cancel(*(**slot)->pending_timer);
        slot->operator*().reset();
    }
    (void)emit_assistant_tutorial_state(app, snapshot);
    // Replaces the whole file, so an earlier shown becomes completed or skipped here.
    base::Json record = base::Json::object();
    record["runId"] = snapshot.run_id;
    record["status"] = std::string(step_word(snapshot.step));
    record["version"] = 2;
    if (auto written = write_assistant_tutorial_progress(snapshot.target.account_id, record); !written) {
        base::log_line(kLogTag, "progress persistence failed: " + written.error());
    }
    if (auto synced = pet_window::sync_pet_window_visibility(app); !synced) {
        base::log_line(kLogTag, "pet visibility restore failed: " + synced.error());
    }
    if (completed) {
        (void)app.emit_to("main", "superpower://analytics",
                          analytics("superpower_tutorial_completed", base::Json::object()));
    }
    return true;
}

// Raises the desktop flag before any window changes and leaves it raised on failure; enter_step
// then interrupts the run, and finish_run lowers it.
base::Status enter_summon(const shell::App& app) {
    auto services = ask_services(app);
    set_owns_desktop(app, true);
    (void)pet_window::sync_pet_window_visibility(app);
    if (auto hidden = services.hide_main_window(app); !hidden) return hidden;
    auto window = app.get_window(kTutorialWindow);
    if (!window) return base::fail("Tutorial window missing");
    if (auto shown = window->show(); !shown) return shown;
    return window->set_focus();
}

// Runs the effects of a step that isn't final. The step is already stored in the slot, so when an
// effect fails the run is interrupted rather than put back.
base::Result<bool> enter_step(const shell::App& app, const AssistantTutorialSnapshot& snapshot) {
    base::Status effects = base::ok();
    if (snapshot.step == Step::Summon) effects = enter_summon(app);
    if (effects) effects = emit_assistant_tutorial_state(app, snapshot);
    if (!effects) {
        interrupt_assistant_tutorial(app);
        return base::fail(effects.error());
    }
    // Scheduled after the pages have been told of the step. The timer leads from Thinking to
    // Answer, and the next one from Answer to Next.
    if (snapshot.step == Step::Thinking) schedule_assistant_tutorial_timer(app, snapshot, kThinkingDelay, Action::Timer);
    if (snapshot.step == Step::Answer) schedule_assistant_tutorial_timer(app, snapshot, kAnswerDelay, Action::Timer);
    return true;
}

}  // namespace

base::Result<std::string> tutorial_active_pet_id(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail(std::string(base::kPoisonedLock));
    return pets::current_active_pet_id(*state);
}

std::shared_ptr<TutorialRuntime> tutorial_runtime(const shell::App& app) {
    return app.state_or_emplace<TutorialRuntime>();
}

// Gives the ordinary moves; the ending actions are handled in apply_assistant_tutorial_action. A
// pair without a row, such as Summon with Typed, gives nothing.
std::optional<Step> tutorial_table_move(Step current, Action action) {
    struct Row {
        Step from;
        Action action;
        Step to;
    };
    static constexpr Row kTable[] = {
        {Step::Preparing, Action::Ready, Step::Summon},   {Step::Summon, Action::Summon, Step::AskTyping},
        {Step::AskTyping, Action::Typed, Step::AskInput}, {Step::AskInput, Action::Enter, Step::Thinking},
        {Step::Thinking, Action::Timer, Step::Answer},    {Step::Answer, Action::Timer, Step::Next},
        {Step::Next, Action::Next, Step::Guide},          {Step::Guide, Action::Next, Step::Complete},
        {Step::Complete, Action::GotIt, Step::Completed},
    };
    for (const auto& row : kTable) {
        if (row.from == current && row.action == action) return row.to;
    }
    return std::nullopt;
}

base::Result<bool> apply_assistant_tutorial_action(const shell::App& app, const std::string& run_id, Step claimed,
                                                   Action action, std::optional<std::uint64_t> timer_generation) {
    auto runtime = tutorial_runtime(app);
    // A run belongs to the pet in its target: if another pet is active by now, the run is
    // interrupted and the action dropped. The inner call can't enter this block again, since
    // Interrupted is an ending action. A foreign run id is left for the check under the lock.
    if (!ends_run(action)) {
        auto current = assistant_tutorial_run_snapshot(app);
        if (current && current->run_id == run_id) {
            auto active_pet = tutorial_active_pet_id(app);
            if (!active_pet) return base::fail(active_pet.error());
            if (*active_pet != current->target.pet_id) {
                (void)apply_assistant_tutorial_action(app, run_id, current->step, Action::Interrupted, std::nullopt);
                return false;
            }
        }
    }

    // Copied out under the lock so that the effects below can run without it; finish_run and the
    // timer scheduling take the same lock again.
    AssistantTutorialSnapshot moved;
    {
        auto slot = runtime->slot.lock();
        if (!slot) return base::fail(std::string(base::kPoisonedLock));
        auto& run = **slot;
        if (!run) return false;
        // A timer that fires too late carries an old number: one scheduled as 6 is refused once
        // another move has made the run's number 7.
        if (timer_generation && *timer_generation != run->timer_generation) return false;
        if (run->snapshot.run_id != run_id) return false;
        const Step current = run->snapshot.step;
        // Stops a repeated press from counting twice: after Next has led to Guide, a second press
        // that still claims the step Next is refused instead of going on to Complete.
        if (!ends_run(action) && claimed != current) return false;
        if (action == Action::Ready && current != Step::Preparing) return false;
        if (action == Action::ReminderReady) return false;

        std::optional<Step> next;
        if (is_final(current)) {
            // A finishing that failed half-way is finished again by the next ending action.
            if (ends_run(action)) next = current;
        } else if (current == Step::Complete) {
            // At Complete, Skip and Escape change nothing; Interrupted gives up the run and GotIt
            // finishes it.
            if (action == Action::Interrupted) next = Step::Skipped;
            else if (!ends_run(action)) next = tutorial_table_move(current, action);
        } else {
            next = ends_run(action) ? std::optional<Step>(Step::Skipped) : tutorial_table_move(current, action);
        }
        // Staying at the same step is allowed just for a final one, so that finish_run can run
        // again.
        if (!next || (*next == current && !is_final(current))) return false;

        ++run->timer_generation;
        if (run->pending_timer) app.runtime().cancel(*run->pending_timer);
        run->pending_timer.reset();
        run->snapshot.step = *next;
        moved = run->snapshot;
    }
    if (is_final(moved.step)) return finish_run(app, moved);
    return enter_step(app, moved);
}

base::Result<bool> dispatch_assistant_tutorial_action(const shell::App& app, const std::string& caller,
                                                      const std::string& run_id, Step claimed, Action action) {
    // Timer and ReminderExited are in none of the lists, so no window can send them. An unknown
    // caller gets an error, whereas an allowed action at the wrong step gives false.
    bool allowed = false;
    if (caller == kTutorialWindow) {
        allowed = action == Action::Ready || action == Action::GotIt || action == Action::Summon ||
                  action == Action::Typed || action == Action::Enter || action == Action::Next ||
                  action == Action::Skip || action == Action::Escape || action == Action::Interrupted;
    } else if (caller == "reminder") {
        allowed = action == Action::ReminderReady || action == Action::Escape;
    } else if (caller == "main") {
        allowed = action == Action::Skip || action == Action::Interrupted;
    }
    if (!allowed) return base::fail("Tutorial action unavailable to this window");
    return apply_assistant_tutorial_action(app, run_id, claimed, action, std::nullopt);
}

base::Result<bool> assistant_tutorial_action(const shell::App& app, const std::string& caller,
                                             const std::string& run_id, Step step, Action action) {
    return dispatch_assistant_tutorial_action(app, caller, run_id, step, action);
}

void schedule_assistant_tutorial_timer(const shell::App& app, const AssistantTutorialSnapshot& snapshot,
                                       runtime::Duration delay, Action action) {
    auto runtime = tutorial_runtime(app);
    auto slot = runtime->slot.lock();
    if (!slot || !**slot) return;
    auto& run = **slot;
    // The lock was free between the move and this call, so the run may have moved or been replaced
    // since.
    if (run->snapshot.run_id != snapshot.run_id || run->snapshot.step != snapshot.step) return;
    const std::uint64_t generation = ++run->timer_generation;
    if (run->pending_timer) app.runtime().cancel(*run->pending_timer);
    const std::string run_id = snapshot.run_id;
    const Step step = snapshot.step;
    run->pending_timer = app.after_on_main(delay, [run_id, step, action, generation](shell::App& main) {
        (void)apply_assistant_tutorial_action(main, run_id, step, action, generation);
    });
}

// A copy taken under the lock and possibly out of date once returned, which is why
// apply_assistant_tutorial_action checks id and step again. An empty answer also covers a lock
// that failed.
std::optional<AssistantTutorialSnapshot> assistant_tutorial_run_snapshot(const shell::App& app) {
    auto runtime = tutorial_runtime(app);
    auto slot = runtime->slot.lock();
    if (!slot || !**slot) return std::nullopt;
    return (**slot)->snapshot;
}

bool is_assistant_tutorial_active(const shell::App& app) {
    auto runtime = tutorial_runtime(app);
    auto slot = runtime->slot.lock();
    // Unreadable state counts as a run, so nothing else takes the desktop meanwhile.
    if (!slot) return true;
    return (*slot)->has_value();
}

std::optional<shell::Monitor> assistant_tutorial_monitor(const shell::App& app) {
    auto runtime = tutorial_runtime(app);
    auto slot = runtime->slot.lock();
    if (!slot || !**slot) return std::nullopt;
    return (**slot)->run_monitor;
}

void interrupt_assistant_tutorial(const shell::App& app) {
    if (!assistant_tutorial_run_snapshot(app)) return;
    app.on_main([](const shell::App& main) {
        // Asked again on the main thread, since the run may have moved or ended in between.
        auto current = assistant_tutorial_run_snapshot(main);
        if (!current) return;
        (void)apply_assistant_tutorial_action(main, current->run_id, current->step, Action::Interrupted, std::nullopt);
    });
}

// Gives true at every step of a run, though the shortcut moves it just at Summon.
bool tutorial_consumes_shortcut(const shell::App& app) {
    auto current = assistant_tutorial_run_snapshot(app);
    if (!current) return false;
    if (current->step == Step::Summon) {
        // The keyboard listener has its own thread; the run's window work belongs on the main one.
        app.on_main([run_id = current->run_id](const shell::App& main) {
            // Claims Summon whatever the step is by then: of two presses queued together, the
            // second finds AskTyping, gives false and sends no second event.
            auto moved = apply_assistant_tutorial_action(main, run_id, Step::Summon, Action::Summon, std::nullopt);
            if (moved && *moved) {
                base::Json properties = base::Json::object();
                properties["method"] = "double_shift";
                (void)main.emit_to("main", "superpower://analytics",
                                   analytics("superpower_tutorial_intro", properties));
            }
        });
    }
    return true;
}

base::Status emit_assistant_tutorial_state(const shell::App& app, const AssistantTutorialSnapshot& snapshot) {
    const auto payload = snapshot_json(snapshot);
    // Sent in this order and stopped at the first failure, so main and reminder are told nothing
    // when sending to the tutorial window fails.
    for (const char* label : {kTutorialWindow, "main", "reminder"}) {
        if (auto sent = app.emit_to(label, "assistant-tutorial://state", payload); !sent) return sent;
    }
    return base::ok();
}

}  // namespace assistant
