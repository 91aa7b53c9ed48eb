/*
 * Registers a sink that copies each logged line into a vector, and removes it when the test ends.
 * A mutex guards the vector because lines may arrive from other threads, so readers get a copy.
 */
#pragma once
// Collects the program's diagnostic lines for the life of one test.
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace testing_support {

class LogCapture {
public:
    LogCapture() {
        base::set_log_sink([this](std::string_view line) {
            std::lock_guard guard(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() { base::set_log_sink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }
    bool contains(const std::string& line) const {
        // Compares whole lines, so part of a line does not match.
        for (const auto& l : lines()) if (l == line) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace testing_support
