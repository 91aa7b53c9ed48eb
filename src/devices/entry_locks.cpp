/*
 * Keeps one process-wide set of held entries behind a mutex. lock_entries waits until all its keys
 * are free and adds them together; the returned EntryLock removes them and wakes the waiters.
 */
#include "devices/entry_locks.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/device_files.hpp"

namespace devices {

namespace {

struct HeldEntries {
    std::mutex mutex;
    std::condition_variable released;
    std::set<EntryKey> held;
};

HeldEntries& held_entries() {
    static HeldEntries entries;
    return entries;
}

}  // namespace

ToolResult<EntryKey> entry_key(int dir_fd, const std::string& name) {
    auto dir = platform::stat_fd(dir_fd);
    if (!dir) return io_fail(dir.error());
    return EntryKey{dir->device, dir->inode, name};
}

EntryLock lock_entries(std::vector<EntryKey> keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    HeldEntries& entries = held_entries();
    std::unique_lock lock(entries.mutex);
    // A thread already holding one of these keys would wait here forever, so a change asks for all
    // its entries in one call.
    entries.released.wait(lock, [&] {
        return std::none_of(keys.begin(), keys.end(), [&](const EntryKey& key) { return entries.held.contains(key); });
    });
    entries.held.insert(keys.begin(), keys.end());
    return EntryLock(std::move(keys));
}

// The source is emptied so that its destructor cannot release entries the new lock now owns.
EntryLock::EntryLock(EntryLock&& other) noexcept : keys_(std::move(other.keys_)) { other.keys_.clear(); }

EntryLock& EntryLock::operator=(EntryLock&& other) noexcept {
    if (this != &other) {
        release();
        keys_ = std::move(other.keys_);
        other.keys_.clear();
    }
    return *this;
}

EntryLock::~EntryLock() { release(); }

void EntryLock::release() {
    if (keys_.empty()) return;
    HeldEntries& entries = held_entries();
    {
        std::lock_guard lock(entries.mutex);
        for (const EntryKey& key : keys_) entries.held.erase(key);
    }
    keys_.clear();
    // Wakes all, since each waiter has its own keys and a single wake-up could reach one that is
    // still blocked.
    entries.released.notify_all();
}

}  // namespace devices
