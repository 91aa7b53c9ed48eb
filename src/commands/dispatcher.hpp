#pragma once
// The road from a page's call to the command it names. Sync commands run on the
// calling thread; async ones go to the task runtime before any input is read.
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"
#include "shell/command_call.hpp"

namespace commands {

enum class CommandKind { Sync, Async };

// Reads the inputs, runs the command's body and answers the call.
using Adapter = void (*)(shell::CommandCall call);

// How a call is answered when its body throws: with the failure's text, or, for the
// device tools, with their error object {"code": "internal", "message": text}.
enum class ThrownAnswer : std::uint8_t { Text, ToolError };

struct CommandEntry {
    std::string_view name;
    CommandKind kind;
    Adapter adapter;
    ThrownAnswer thrown = ThrownAnswer::Text;
};

// Answers a call whose body threw, unless the body answered before it threw.
void answer_thrown(ThrownAnswer form, const shell::ReplyChannel& reply, std::string_view what);

// The barrier between a command's body and the thread that runs it: a body that
// throws answers its call instead of leaving the page waiting or unwinding through
// the main loop or a worker.
template <class Body>
void run_behind_barrier(ThrownAnswer form, const shell::ReplyChannel& reply, Body&& body) {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& failure) {
        answer_thrown(form, reply, failure.what());
    } catch (...) {
        answer_thrown(form, reply, "the command failed without saying why");
    }
}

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
