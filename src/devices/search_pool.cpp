/*
 * Searches the files of a folder walk on several threads while keeping the matches in walk order.
 * The walking thread gathers files into batches and queues them; workers, and the walker itself
 * when the queue grows too long, claim batches from front to back. Finished batches are merged
 * only from the front. The mutex guards the queue, its counters and the merged result, while
 * `stopped_` is also read without it so that searches end early.
 */
#include "devices/search_pool.hpp"

#include "platform/device_files.hpp"

namespace devices {

namespace {

// A file in a tree larger than this is left unsearched; one named directly is searched whole.
constexpr std::uint64_t kGrepFileCap = 4194304;

}  // namespace

bool search_one(LineSearch& search, const FileToSearch& file, const HomeDisplay& display) {
    platform::FileInfo info;
    auto fd = platform::open_regular_to_scan(file.folder->fd.get(), file.name, &info);
    // True tells the caller to go on with the next file, so one that cannot be opened or is too
    // large does not end the batch.
    if (!fd || info.size > kGrepFileCap) return true;
    ShownPath path(display, file.folder->path, file.name);
    return search.search_file(fd->get(), info.size, path);
}

PoolSearch::~PoolSearch() {
    {
        // The flags change under the mutex so that a worker between testing its condition and
        // falling asleep cannot miss the wake-up. The lock is released before the joins, because
        // workers need it to wake and leave.
        std::lock_guard lock(mutex_);
        closing_ = true;
        stopped_ = true;
    }
    work_ready_.notify_all();
    for (auto& worker : workers_) worker.join();
}

bool PoolSearch::add(const Folder& folder, const std::string& name) {
    if (stopped_.load(std::memory_order_relaxed)) return false;
    if (!open_) {
        open_ = std::make_unique<Batch>();
        open_->files.reserve(kBatchFiles);
        open_folder_ = nullptr;
    }
    // Compares with the previous file's folder only: files from A, A, B, A count as three folders.
    if (folder.get() != open_folder_) {
        ++open_->folders;
        open_folder_ = folder.get();
    }
    open_->files.push_back({folder, name});
    if (open_->files.size() >= kBatchFiles) hand_over(false);
    return !stopped_.load(std::memory_order_relaxed);
}

void PoolSearch::hand_over(bool all) {
    std::unique_lock lock(mutex_);
    if (open_ && !open_->files.empty()) {
        queued_files_ += open_->files.size();
        queued_folders_ += open_->folders;
        batches_.push_back(std::move(open_));
        // A thread starts only once there is work it would wait for: a small tree needs few.
        if (workers_.size() < helpers_ && batches_.size() - claimed_ > sleeping_) {
            workers_.emplace_back([this] { work(); });
        } else if (sleeping_ > 0) {
            work_ready_.notify_one();
        }
    }
    open_.reset();
    take_done(lock, all);
}

void PoolSearch::take_done(std::unique_lock<std::mutex>& lock, bool all) {
    for (;;) {
        // Only the front is taken, so a later batch that finishes first waits its turn.
        while (!batches_.empty() && batches_.front()->done) {
            const std::unique_ptr<Batch> batch = std::move(batches_.front());
            batches_.pop_front();
            // The front batch was a claimed one; removing it shifts the rest down, and the index
            // of the next unclaimed batch has to follow.
            --claimed_;
            queued_files_ -= batch->files.size();
            queued_folders_ -= batch->folders;
            if (!stopped_) take(*batch);
            lock.unlock();
            batch->files.clear();  // closes its folders outside the lock
            lock.lock();
        }
        if (batches_.empty() || stopped_) return;
        if (!all && queued_files_ <= kWindowFiles && queued_folders_ <= kWindowFolders) return;
        // With the window full, or everything to be drained, the walker searches a batch itself
        // rather than sit idle. It waits only when all are claimed and the front is unfinished.
        if (claimed_ < batches_.size()) {
            if (!own_) own_.emplace(needle_, ignore_case_, limit_, result_);
            search_next(lock, *own_);
            continue;
        }
        walker_waiting_ = true;
        batch_done_.wait(lock, [&] { return batches_.front()->done; });
        walker_waiting_ = false;
    }
}

void PoolSearch::take(Batch& batch) {
    auto& found = batch.found.matches;
    // Runs one step past the last match to handle a truncated batch. With a limit of 3 and 2
    // matches held, a batch of 2 adds one, then its second marks the result truncated; a batch of
    // 1 fills the limit exactly and marks nothing.
    for (std::size_t k = 0; k <= found.size(); ++k) {
        // One match past the limit, or a batch cut short by it, truncates the search.
        if (k == found.size() && !batch.found.truncated) return;
        if (result_.matches.size() >= limit_) {
            result_.truncated = true;
            stopped_ = true;
            return;
        }
        if (k < found.size()) result_.matches.push_back(std::move(found[k]));
    }
}

void PoolSearch::search_next(std::unique_lock<std::mutex>& lock, LineSearch& search) {
    // Claimed under the lock, so no two threads get the same batch. The reference stays good while
    // unlocked, since a batch leaves the queue only once it is done.
    Batch& batch = *batches_[claimed_++];
    // Matches beyond those the batches before it have left room for are never taken.
    search.collect_into(batch.found, limit_ - result_.matches.size());
    lock.unlock();
    for (const auto& file : batch.files) {
        if (stopped_.load(std::memory_order_relaxed) || !search_one(search, file, display_)) break;
    }
    lock.lock();
    // Set under the lock, which also makes the matches visible to the walker. Once the lock is
    // released the walker may destroy the batch, so nothing may touch it after that.
    batch.done = true;
    if (walker_waiting_ && &batch == batches_.front().get()) batch_done_.notify_one();
}

void PoolSearch::work() {
    // Each worker keeps one LineSearch of its own for all its batches.
    LineSearch search(needle_, ignore_case_, limit_, result_);
    std::unique_lock lock(mutex_);
    for (;;) {
        ++sleeping_;
        work_ready_.wait(lock, [&] { return closing_ || claimed_ < batches_.size(); });
        --sleeping_;
        if (closing_) return;
        search_next(lock, search);
    }
}

}  // namespace devices
