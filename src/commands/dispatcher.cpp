#include "commands/dispatcher.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace commands {

namespace {

bool by_name(const CommandEntry* entry, std::string_view name) { return entry->name < name; }

}  // namespace

Dispatcher::Dispatcher(std::span<const CommandEntry> table, Spawner spawn) : spawn_(std::move(spawn)) {
    index_.reserve(table.size());
    for (const auto& entry : table) index_.push_back(&entry);
    std::ranges::sort(index_, {}, &CommandEntry::name);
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
    if (found == index_.end() || (*found)->name != name) return false;
    const CommandEntry& entry = **found;
    if (entry.kind == CommandKind::Sync) {
        entry.adapter(std::move(call));
        return true;
    }
    spawn_([adapter = entry.adapter, moved = std::move(call)]() mutable { adapter(std::move(moved)); });
    return true;
}

}  // namespace commands
