#pragma once
// How often this process's threads of one name were put on a processor, from the
// scheduler's own counts (/proc/self/task/*/schedstat), the figure the idle benchmark
// counts as wake-ups. A thread that sleeps again after being woken has been counted,
// so reading once every such thread sleeps tells a thread left alone from one woken
// for nothing, without waiting for any length of time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace testing_support {

struct ThreadRuns {
    std::size_t threads = 0;
    std::uint64_t runs = 0;
    bool all_asleep = true;
};

inline std::string first_line(const std::filesystem::path& file) {
    std::string line;
    std::getline(std::ifstream(file), line);
    return line;
}

inline ThreadRuns thread_runs(const std::string& name) {
    ThreadRuns found;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (first_line(task.path() / "comm") != name) continue;
        // Time on a processor, time waiting for one, and how often it was put on one.
        std::uint64_t ran = 0, waited = 0, runs = 0;
        std::istringstream(first_line(task.path() / "schedstat")) >> ran >> waited >> runs;
        ++found.threads;
        found.runs += runs;
        // The state follows the name in parentheses, which may itself hold any character.
        const std::string stat = first_line(task.path() / "stat");
        const auto close = stat.rfind(')');
        const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        if (state != 'S') found.all_asleep = false;
    }
    return found;
}

// The runs of the threads called `name` once all `threads` of them sleep; nothing
// when they do not within `limit` (a thread that never sleeps, or another count).
inline std::optional<std::uint64_t> runs_once_asleep(const std::string& name, std::size_t threads,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        const ThreadRuns now = thread_runs(name);
        if (now.threads == threads && now.all_asleep) return now.runs;
        std::this_thread::yield();
    }
    return std::nullopt;
}

}  // namespace testing_support
