#pragma once
// The assistant tutorial's words and records as pages send and receive them: the
// steps of a run, the actions that move it, the run's target and its snapshot.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace assistant {

enum class Step {
    Preparing,
    Summon,
    AskTyping,
    AskInput,
    Thinking,
    Answer,
    Next,
    Guide,
    ReminderTyping,
    ReminderInput,
    Reminder,
    Returning,
    Complete,
    Completed,
    Skipped,
};

enum class Action {
    Ready,
    ReminderReady,
    GotIt,
    Summon,
    Typed,
    Enter,
    Next,
    Skip,
    Escape,
    Interrupted,
    Timer,
    ReminderExited,
};

inline constexpr std::array<std::string_view, 15> kStepWords = {
    "preparing", "summon",          "ask-typing",     "ask-input", "thinking",  "answer",    "next",   "guide",
    "reminder-typing", "reminder-input", "reminder", "returning", "complete", "completed", "skipped"};
inline constexpr std::array<std::string_view, 12> kActionWords = {
    "ready", "reminder-ready", "got-it", "summon", "typed", "enter",
    "next",  "skip",           "escape", "interrupted", "timer", "reminder-exited"};

std::string_view step_word(Step step);
std::optional<Step> step_named(std::string_view word);
std::optional<Action> action_named(std::string_view word);

// A word as a JSON string, or an object whose one key is the word with the value null.
base::Result<Step> read_step_value(const base::Json& value);
base::Result<Action> read_action_value(const base::Json& value);

struct Target {
    std::string account_id;
    std::string pet_id;
    std::string pet_name;
    std::string pet_pronoun;  // "he", "she" or "they"
    std::string sitting_image;
    std::string front_image;
    std::string lower_left_image;
    std::string sitting_video;
    std::string front_video;
    std::string lower_left_video;
    bool operator==(const Target&) const = default;
};

// Exactly the ten keys as an object, or an array of the ten values in key order.
base::Result<Target> read_target_value(const base::Json& value);
base::Json target_json(const Target& target);

struct AssistantTutorialSnapshot {
    std::uint64_t run_epoch = 0;
    std::string run_id;
    Step step = Step::Preparing;
    Target target;
};

// {"version": 1, "runEpoch", "runId", "step", "target"}.
base::Json snapshot_json(const AssistantTutorialSnapshot& snapshot);

}  // namespace assistant
