#pragma once
// The assistant may run several file tools at once (the page relays up to eight
// calls together, each on a thread of the blocking pool). A tool that changes a
// file reads, decides and then renames into place; two such tools on one name
// interleaved would each answer success while the later rename silently drops
// the other's change. So every change holds the names it touches for its whole
// length, and tools that only read hold nothing and stay concurrent.
//
// A name is held as its directory's identity (device and inode) and the final
// name, not as a path text: two paths to one directory (a bind mount, a granted
// root spelled twice) hold the same entry. The file's own identity would not do:
// every change replaces the file by renaming a new one in, so the next tool
// would find another inode than the one the previous tool held.
#include <cstdint>
#include <string>
#include <vector>

#include "devices/tool_error.hpp"

namespace devices {

struct EntryKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string name;

    auto operator<=>(const EntryKey&) const = default;
};

// The key of `name` under an open directory.
ToolResult<EntryKey> entry_key(int dir_fd, const std::string& name);

// Holds its entries until destroyed. Movable, so a tool can take it early and
// keep it across its steps.
class EntryLock {
public:
    EntryLock() = default;
    EntryLock(EntryLock&& other) noexcept;
    EntryLock& operator=(EntryLock&& other) noexcept;
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;
    ~EntryLock();

private:
    friend EntryLock lock_entries(std::vector<EntryKey> keys);
    explicit EntryLock(std::vector<EntryKey> keys) : keys_(std::move(keys)) {}
    void release();
    std::vector<EntryKey> keys_;
};

// Waits until none of `keys` is held by another change, then holds them all at
// once; taking them together rather than one by one means two tools that each
// need two entries (a move) never wait on each other.
EntryLock lock_entries(std::vector<EntryKey> keys);

}  // namespace devices
