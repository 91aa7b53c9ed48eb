#pragma once
// The assistant tutorial's run: one guided walk that teaches the user to summon Ask
// and put a question to it. The native side owns the run (its step, the actions
// that move it on, the timers between steps, the desktop it takes over and gives
// back, the outcome written to the account's progress file); the page in the
// full-monitor "assistant-tutorial" window draws each step.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "assistant/tutorial_records.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/geometry.hpp"

namespace shell {
class App;
}

namespace assistant {

inline constexpr const char* kTutorialWindow = "assistant-tutorial";
inline constexpr runtime::Duration kThinkingDelay{2000};
inline constexpr runtime::Duration kAnswerDelay{1000};
inline constexpr runtime::Duration kStartWatchdog{15000};

struct ActiveTutorialRun {
    AssistantTutorialSnapshot snapshot;
    std::optional<runtime::TimerId> pending_timer;
    // Moves on with every applied action and every armed timer; a timer acts only
    // while it still holds the value it was armed with.
    std::uint64_t timer_generation = 0;
    shell::Monitor run_monitor;
};

// The tutorial's managed state: one slot for the active run, empty while idle.
struct TutorialRuntime {
    base::Guarded<std::optional<ActiveTutorialRun>> slot;
    std::atomic<std::uint64_t> run_epoch{0};
};

// The tutorial state of the application, made on first use.
std::shared_ptr<TutorialRuntime> tutorial_runtime(const shell::App& app);

// The pet a run follows: the signed-in account's active pet when it has one, else
// the settings' one.
base::Result<std::string> tutorial_active_pet_id(const shell::App& app);

// The step that `action` moves `current` to by the transition table; nothing when
// the table has no move. The run-ending actions are not in the table.
std::optional<Step> tutorial_table_move(Step current, Action action);

// Applies one action to the active run: true when the run moved (or finished),
// false when the action did not apply, an error text when an effect failed.
base::Result<bool> apply_assistant_tutorial_action(const shell::App& app, const std::string& run_id, Step claimed,
                                                   Action action, std::optional<std::uint64_t> timer_generation);

// The per-window rule, then the action without a timer generation.
base::Result<bool> dispatch_assistant_tutorial_action(const shell::App& app, const std::string& caller,
                                                      const std::string& run_id, Step claimed, Action action);

// Arms the run's timer for the step of `snapshot`; a run that moved on arms nothing.
void schedule_assistant_tutorial_timer(const shell::App& app, const AssistantTutorialSnapshot& snapshot,
                                       runtime::Duration delay, Action action);

std::optional<AssistantTutorialSnapshot> assistant_tutorial_run_snapshot(const shell::App& app);
// True while a run exists, and when the state cannot be read.
bool is_assistant_tutorial_active(const shell::App& app);
std::optional<shell::Monitor> assistant_tutorial_monitor(const shell::App& app);

// Ends the active run, if any, as "skipped".
void interrupt_assistant_tutorial(const shell::App& app);

// True while a run exists: the double-Shift shortcut and the tray's Ask item then
// belong to the tutorial. At "summon" the gesture moves the run on.
bool tutorial_consumes_shortcut(const shell::App& app);

// Sends "assistant-tutorial://state" to the tutorial, main and reminder windows.
base::Status emit_assistant_tutorial_state(const shell::App& app, const AssistantTutorialSnapshot& snapshot);

// Command body of `assistant_tutorial_action`.
base::Result<bool> assistant_tutorial_action(const shell::App& app, const std::string& caller,
                                             const std::string& run_id, Step step, Action action);

}  // namespace assistant
