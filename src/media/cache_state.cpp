/*
 * Keeps three in-memory maps, each behind its own guarded lock, that coordinate work on cached pet
 * media. OperationTable::record marks a slot busy and hands out a Guard; finish takes that Guard
 * to count a completed publish, and the Guard's destructor calls release to clear the mark.
 * RevisionTable numbers the publishes of a pet and kind, and TaskLocks hands out one shared ticket
 * lock per key. A poisoned table lock comes back as an error result, except in release, which
 * works through it.
 */
#include "media/cache_state.hpp"

#include <algorithm>
#include <limits>

namespace media {
namespace {

constexpr std::uint64_t kMaxCounter = std::numeric_limits<std::uint64_t>::max();

// Stays at the maximum instead of wrapping: a revision of 0 would read as "none" in
// RevisionTable::current.
std::uint64_t saturating_next(std::uint64_t value) { return value == kMaxCounter ? value : value + 1; }

base::Status poisoned() { return base::fail(std::string(base::kPoisonedLock)); }

}  // namespace

std::string operation_key(std::string_view pet_id, std::string_view kind, std::string_view slot) {
    return std::string(pet_id) + ":" + std::string(kind) + ":" + std::string(slot);
}

std::string pet_kind_key(std::string_view pet_id, std::string_view kind) {
    return std::string(pet_id) + ":" + std::string(kind);
}

OperationTable::Guard::~Guard() {
    // A moved-from guard has a null table, so only the last owner of the key clears the busy mark.
    if (table_ != nullptr) table_->release(key_);
}

base::Result<OperationTable::Guard> OperationTable::record(std::string_view pet_id, std::string_view kind,
                                                           std::string_view slot) {
    std::string key = operation_key(pet_id, kind, slot);
    auto held = entries_.lock();
    if (!held) return base::fail(std::string(base::kPoisonedLock));
    (**held)[key].busy = true;
    // Guard cannot be copied, so it is moved into the result and the temporary is left without a
    // table. That matters here: the temporary dies while the table is still locked, and a call to
    // release at that point would lock it a second time.
    return Guard(*this, std::move(key));
}

void OperationTable::release(const std::string& key) {
    // Busy is cleared even after another task failed inside the table: a slot
    // left busy would read "busy" until the program ends.
    auto held = entries_.lock_ignoring_poison();
    auto found = held->find(key);
    // Looks the key up rather than indexing the map, so a release never creates an entry.
    if (found != held->end()) found->second.busy = false;
}

base::Status OperationTable::finish(const Guard& guard) {
    auto held = entries_.lock();
    if (!held) return poisoned();
    auto& entry = (**held)[guard.key()];
    entry.revision = saturating_next(entry.revision);
    entry.repair_requested = false;
    return base::ok();
}

base::Result<bool> OperationTable::repair_requested(std::string_view pet_id, std::string_view kind,
                                                    std::string_view slot) {
    auto held = entries_.lock();
    if (!held) return base::fail(std::string(base::kPoisonedLock));
    auto found = (*held)->find(operation_key(pet_id, kind, slot));
    return found != (*held)->end() && found->second.repair_requested;
}

base::Status OperationTable::request_repair(std::string_view pet_id, std::string_view kind, std::string_view slot) {
    auto held = entries_.lock();
    if (!held) return poisoned();
    (**held)[operation_key(pet_id, kind, slot)].repair_requested = true;
    return base::ok();
}

base::Status OperationTable::persist_versions(const std::filesystem::path& folder,
                                              const AssetVersionManifest& manifest) {
    auto held = entries_.lock();
    if (!held) return poisoned();
    // The table stays locked for the whole disk write, so record, finish and the release of any
    // guard wait until it is done.
    return write_asset_versions(folder, manifest);
}

base::Json to_json(const PetAssetCacheRevision& revision) {
    base::Json out = base::Json::object();
    out["accountUid"] = revision.account_uid ? base::Json(*revision.account_uid) : base::Json(nullptr);
    out["petId"] = revision.pet_id;
    out["kind"] = revision.kind;
    out["operationId"] = revision.operation_id;
    out["revision"] = revision.revision;
    return out;
}

base::Result<std::uint64_t> RevisionTable::current(std::string_view pet_id, std::string_view kind) {
    auto held = records_.lock();
    if (!held) return base::fail(std::string(base::kPoisonedLock));
    auto found = (*held)->find(pet_kind_key(pet_id, kind));
    return found == (*held)->end() ? 0 : found->second.revision;
}

base::Result<PetAssetCacheRevision> RevisionTable::advance(std::optional<std::string> account_uid, std::string pet_id,
                                                           std::string kind, std::string operation_id) {
    auto held = records_.lock();
    if (!held) return base::fail(std::string(base::kPoisonedLock));
    // Built before pet_id and kind are moved into the record below; afterwards both strings may be
    // empty.
    const std::string key = pet_kind_key(pet_id, kind);
    auto found = (*held)->find(key);
    // Reading the old number and storing the new one happen under one lock, so two callers cannot
    // be given the same revision until the counter saturates.
    const std::uint64_t next = found == (*held)->end() ? 1 : saturating_next(found->second.revision);
    PetAssetCacheRevision record{std::move(account_uid), std::move(pet_id), std::move(kind), std::move(operation_id),
                                 next};
    (**held)[key] = record;
    return record;
}

base::Result<std::vector<PetAssetCacheRevision>> RevisionTable::sorted() {
    std::vector<PetAssetCacheRevision> copies;
    {
        auto held = records_.lock();
        if (!held) return base::fail(std::string(base::kPoisonedLock));
        for (const auto& [key, record] : **held) copies.push_back(record);
    }
    // The map's own order is not enough, because its keys are joined with ':'. For pets "a" and
    // "a-b", the key "a-b:x" sorts before "a:x" since '-' is below ':', while comparing the pet
    // ids puts "a" first. The sort works on copies, after the lock is released.
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
        return std::tie(a.pet_id, a.kind) < std::tie(b.pet_id, b.kind);
    });
    return copies;
}

base::Result<std::shared_ptr<base::TicketLock>> TaskLocks::lock_for(std::string_view first, std::string_view second) {
    auto held = locks_.lock();
    if (!held) return base::fail(std::string(base::kPoisonedLock));
    auto& slot = (**held)[std::string(first) + ":" + std::string(second)];
    // Indexing creates a null pointer for a new key, which is filled here. The caller waits on the
    // returned lock after the table is unlocked, so a long task holds up only users of its own
    // key.
    if (!slot) slot = std::make_shared<base::TicketLock>();
    return slot;
}

}  // namespace media
