#pragma once
// The road from a page's call to the command it names. Sync commands run on the
// calling thread; async ones go to the task runtime before any input is read.
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"
#include "shell/command_call.hpp"

namespace commands {

enum class CommandKind { Sync, Async };

// Reads the inputs, runs the command's body and answers the call.
using Adapter = void (*)(shell::CommandCall call);

struct CommandEntry {
    std::string_view name;
    CommandKind kind;
    Adapter adapter;
};

using Spawner = std::function<void(std::function<void()>)>;

class Dispatcher {
public:
    // `table` must outlive the dispatcher (static data). Two entries with one name
    // are a programming error and stop the program here, not at the first call.
    Dispatcher(std::span<const CommandEntry> table, Spawner spawn);

    // True when a command took the call. Names match exactly, byte for byte. An
    // unknown name leaves the call unanswered so that the shell can answer it.
    bool dispatch(shell::CommandCall call) const;

private:
    // Sorted by name, built once, so that a lookup neither allocates nor locks.
    std::vector<const CommandEntry*> index_;
    Spawner spawn_;
};

inline Spawner spawner_for(runtime::Runtime& rt) {
    return [&rt](std::function<void()> task) { rt.spawn(std::move(task)); };
}

}  // namespace commands
