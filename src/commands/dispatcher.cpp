/*
 * Finds a page command by name and runs its adapter, either in place or through the spawner. The
 * constructor builds a sorted index of pointers into the table and aborts on a table it cannot
 * serve; dispatch then only searches that index. Both paths run the adapter behind a barrier that
 * is given the reply channel and the row's form for thrown errors.
 */
#include "commands/dispatcher.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "devices/tool_error.hpp"
#include "shell/replies.hpp"

namespace commands {

namespace {

bool by_name(const CommandEntry* entry, std::string_view name) { return entry->name < name; }

}  // namespace

Dispatcher::Dispatcher(std::span<const CommandEntry> table, Spawner spawn) : spawn_(std::move(spawn)) {
    // The index stores addresses, so the table must outlive the dispatcher.
    index_.reserve(table.size());
    for (const auto& entry : table) index_.push_back(&entry);
    std::ranges::sort(index_, {}, &CommandEntry::name);
    // Sorting puts equal names side by side: b, a, b becomes a, b, b, and the first b is reported.
    auto twin = std::ranges::adjacent_find(index_, {}, &CommandEntry::name);
    if (twin != index_.end()) {
        // A broken command table is a build mistake; refusing to start makes it loud.
        std::fprintf(stderr, "command table lists `%.*s` twice\n", static_cast<int>((*twin)->name.size()),
                     (*twin)->name.data());
        std::abort();
    }
    if (!spawn_ && std::ranges::any_of(table, [](const CommandEntry& e) { return e.kind == CommandKind::Async; })) {
        std::fprintf(stderr, "command table has async commands but no spawner\n");
        std::abort();
    }
}

bool Dispatcher::dispatch(shell::CommandCall call) const {
    const std::string_view name = call.name;
    auto found = std::lower_bound(index_.begin(), index_.end(), name, by_name);
    // The search yields the first name not below the wanted one, so equality must still be
    // checked. False tells the caller that nothing was run or answered.
    if (found == index_.end() || (*found)->name != name) return false;
    const CommandEntry& entry = **found;
    // The reply is kept apart: the call itself moves into the adapter.
    const shell::ReplyChannel reply = call.reply;
    if (entry.kind == CommandKind::Sync) {
        run_behind_barrier(entry.thrown, reply, [&] { entry.adapter(std::move(call)); });
        return true;
    }
    // The task copies what it needs from the entry and owns the call; mutable lets it move the
    // call on into the adapter.
    spawn_([adapter = entry.adapter, thrown = entry.thrown, reply, moved = std::move(call)]() mutable {
        run_behind_barrier(thrown, reply, [&] { adapter(std::move(moved)); });
    });
    return true;
}

void answer_thrown(ThrownAnswer form, const shell::ReplyChannel& reply, std::string_view what) {
    if (form == ThrownAnswer::ToolError) {
        reply.send(shell::error_object_reply(devices::to_json(devices::internal_tool_error(std::string(what)))));
        return;
    }
    reply.send(shell::error_reply(what));
}

}  // namespace commands
