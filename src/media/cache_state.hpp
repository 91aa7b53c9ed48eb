#pragma once
// What the running program knows about its pet media beyond the files: which
// slots a task works on now and which need a repair (the operation table), the
// last published revision of each pet and kind (the revision table), and the
// per-key task locks that let one task at a time work on a pet's images, a
// pet's videos or a companion's clips. All of it lives in memory only.
#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/ticket_lock.hpp"
#include "media/cache_layout.hpp"
#include "media/version_manifest.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media {

struct PetCacheOperationEntry {
    std::uint64_t revision = 0;  // completed publishes of the slot, saturating
    bool busy = false;
    bool repair_requested = false;
};

// "<pet id>:<kind>:<slot>"
std::string operation_key(std::string_view pet_id, std::string_view kind, std::string_view slot);
// "<pet id>:<kind>"
std::string pet_kind_key(std::string_view pet_id, std::string_view kind);

class OperationTable {
public:
    // Proof that a task holds a slot: the slot is busy while it exists.
    class Guard {
    public:
        Guard(OperationTable& table, std::string key) : table_(&table), key_(std::move(key)) {}
        Guard(Guard&& other) noexcept : table_(std::exchange(other.table_, nullptr)), key_(std::move(other.key_)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard();
        const std::string& key() const { return key_; }

    private:
        OperationTable* table_;
        std::string key_;
    };

    using Entries = std::map<std::string, PetCacheOperationEntry>;

    // Marks the slot busy. Two holders of one slot are kept apart by the task lock.
    base::Result<Guard> record(std::string_view pet_id, std::string_view kind, std::string_view slot);
    // One more completed publish; the repair request is answered.
    base::Status finish(const Guard& guard);
    // Whether a repair is pending for the slot; creates nothing.
    base::Result<bool> repair_requested(std::string_view pet_id, std::string_view kind, std::string_view slot);
    base::Status request_repair(std::string_view pet_id, std::string_view kind, std::string_view slot);

    // Writes a folder's versions.json while holding the table, so a readiness
    // answer never sees a manifest another task is writing.
    base::Status persist_versions(const std::filesystem::path& folder, const AssetVersionManifest& manifest);

    // Runs `read` with the table held (the readiness query).
    template <class F>
    auto with_entries(F&& read) -> base::Result<decltype(read(std::declval<const Entries&>()))> {
        auto held = entries_.lock();
        if (!held) return base::fail(std::string(base::kPoisonedLock));
        return read(static_cast<const Entries&>(**held));
    }

private:
    void release(const std::string& key);
    base::Guarded<Entries> entries_;
};

// The last publish of a pet and kind that replaced media pages may show.
struct PetAssetCacheRevision {
    std::optional<std::string> account_uid;
    std::string pet_id;
    std::string kind;
    std::string operation_id;
    std::uint64_t revision = 0;
};

base::Json to_json(const PetAssetCacheRevision& revision);

class RevisionTable {
public:
    // The stored revision of the pet and kind, 0 when none.
    base::Result<std::uint64_t> current(std::string_view pet_id, std::string_view kind);
    // Stores the next revision (saturating, 1 when none) under the pet and kind.
    base::Result<PetAssetCacheRevision> advance(std::optional<std::string> account_uid, std::string pet_id,
                                                std::string kind, std::string operation_id);
    // Every record, sorted by pet id, then kind.
    base::Result<std::vector<PetAssetCacheRevision>> sorted();

private:
    base::Guarded<std::map<std::string, PetAssetCacheRevision>> records_;
};

// One FIFO lock per key, made on first use and kept for the life of the process.
class TaskLocks {
public:
    base::Result<std::shared_ptr<base::TicketLock>> lock_for(std::string_view first, std::string_view second);

private:
    base::Guarded<std::map<std::string, std::shared_ptr<base::TicketLock>>> locks_;
};

// How downloads behave; tests shorten the time limits and the caps.
struct DownloadLimits {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{120'000};
    std::uint64_t max_video_bytes = std::uint64_t{256} << 20;
    std::uint64_t max_image_bytes = std::uint64_t{32} << 20;
    // Plain http:// is accepted beside https:// (storage URLs are https; local servers may not be).
    bool allow_plain_http = true;
    // A CA bundle trusted beside the system's; the service endpoints' one when unset.
    std::optional<std::filesystem::path> extra_ca_file;
};

// App managed state of the media cache.
struct MediaCacheState {
    TaskLocks task_locks;
    OperationTable operations;
    RevisionTable revisions;
    base::Guarded<DownloadLimits> limits;
};

}  // namespace media
