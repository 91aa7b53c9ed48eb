#pragma once
// For tests that put a FIFO where the program reads a file: the program must
// refuse it without waiting. Should a reader wait on one after all, the watchdog
// opens the FIFO's writing end and closes it again once `patience` has passed,
// so the reader meets the end of the stream and the test fails instead of hanging.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {

class FifoWatchdog {
public:
    explicit FifoWatchdog(std::vector<std::filesystem::path> fifos,
                          std::chrono::milliseconds patience = std::chrono::seconds(5))
        : fifos_(std::move(fifos)), thread_([this, patience] { watch(patience); }) {}
    ~FifoWatchdog() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    // True once a reader was found waiting on one of the FIFOs and let go.
    bool released_a_reader() const { return released_.load(); }

private:
    void watch(std::chrono::milliseconds patience) {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, patience, [this] { return stopping_; })) return;
        while (!wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stopping_; })) {
            for (const auto& fifo : fifos_) release_readers(fifo);
        }
    }

    // Opening the writing end without blocking succeeds only while someone has
    // the reading end open.
    void release_readers(const std::filesystem::path& fifo) {
        struct stat info {};
        if (::stat(fifo.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) released_ = true;
        ::close(fd);
    }

    std::vector<std::filesystem::path> fifos_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> released_{false};
    std::thread thread_;
};

}  // namespace testing_support
