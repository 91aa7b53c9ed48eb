#pragma once
// Searching a tree's files as the walk finds them, on the walking thread alone or on a
// pool of threads that answers the same.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/fs_tools.hpp"
#include "devices/fs_walk.hpp"
#include "devices/line_search.hpp"

namespace devices {

// One file of a tree search, by its name in a folder the walk holds open.
struct FileToSearch {
    Folder folder;
    std::string name;
};

// Opens the file from its folder and searches it within the byte cap; false once the
// limit stopped the search in it.
bool search_one(LineSearch& search, const FileToSearch& file, const HomeDisplay& display);

// Searches a tree's files on a few threads while the walk goes on, and takes their
// matches in the walk's order, so the answer is the one a single thread gives: the
// same matches, the same lines, cut at the same limit. The walk hands files over in
// batches, one lock for each; a batch's matches wait until every batch before it is
// taken, and it is searched only for as many matches as may still be taken. Once the
// limit is reached nothing more is read. The walk stays a bounded number of files and
// folders ahead; while it waits, the walking thread searches too, so `threads` counts it.
class PoolSearch {
public:
    PoolSearch(std::string needle, bool ignore_case, std::uint64_t limit, std::size_t threads,
               const HomeDisplay& display, FsGrepResult& result)
        : needle_(std::move(needle)), ignore_case_(ignore_case), limit_(limit), helpers_(threads - 1),
          display_(display), result_(result) {}

    PoolSearch(const PoolSearch&) = delete;
    PoolSearch& operator=(const PoolSearch&) = delete;

    ~PoolSearch();

    // Queues a file of the walk; false once the limit has stopped the search.
    bool add(const Folder& folder, const std::string& name);

    // Takes the matches of every queued file.
    void finish() { hand_over(true); }

private:
    // Files handed to one thread together, in the walk's order, with the matches found in them.
    struct Batch {
        std::vector<FileToSearch> files;
        std::size_t folders = 0;  // the folders its files keep open, at most
        FsGrepResult found;
        bool done = false;
    };

    static constexpr std::size_t kBatchFiles = 16;
    // Beyond this many queued files, or folders kept open for them, the walk waits.
    static constexpr std::size_t kWindowFiles = 1024;
    static constexpr std::size_t kWindowFolders = 128;

    // Queues the open batch, then takes what is done; with `all`, everything.
    void hand_over(bool all);

    // Takes finished batches from the front, in the walk's order. While the queue is
    // over its bounds (with `all`, while anything is queued) the front is waited for,
    // and the batches no thread has started are searched here meanwhile.
    void take_done(std::unique_lock<std::mutex>& lock, bool all);

    void take(Batch& batch);

    // Claims the first batch no thread has started and searches it outside the lock.
    void search_next(std::unique_lock<std::mutex>& lock, LineSearch& search);

    void work();

    const std::string needle_;
    const bool ignore_case_;
    const std::uint64_t limit_;
    const std::size_t helpers_;  // threads besides the walking one
    const HomeDisplay& display_;
    // The walking thread's alone.
    std::unique_ptr<Batch> open_;
    const OpenFolder* open_folder_ = nullptr;
    std::optional<LineSearch> own_;
    // Guarded by mutex_, as is everything below but the workers; stopped_ is also read without it.
    FsGrepResult& result_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable batch_done_;
    std::deque<std::unique_ptr<Batch>> batches_;  // queued and not yet taken, in the walk's order
    std::size_t claimed_ = 0;                     // of batches_, those a thread has started: the first ones
    std::size_t queued_files_ = 0;
    std::size_t queued_folders_ = 0;
    std::size_t sleeping_ = 0;  // workers waiting for a batch
    bool walker_waiting_ = false;
    std::atomic<bool> stopped_{false};
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace devices
