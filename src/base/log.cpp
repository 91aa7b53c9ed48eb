/*
 * Sends each line to an installed sink or else to standard error, with one mutex guarding both the
 * sink and the writing.
 */
#include "base/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace base {
namespace {
std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}
LogSink& sink() {
    static LogSink current;
    return current;
}
}  // namespace

void log_raw(std::string_view line) {
    std::lock_guard guard(sink_mutex());
    if (sink()) {
        // The sink runs with the mutex held, and std::mutex is not recursive, so a sink must not
        // log or call set_log_sink.
        sink()(line);
        return;
    }
    std::string out(line);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

void log_line(std::string_view tag, std::string_view text) {
    std::string line;
    line.reserve(tag.size() + text.size() + 3);
    line.append("[").append(tag).append("] ").append(text);
    log_raw(line);
}

void set_log_sink(LogSink next) {
    std::lock_guard guard(sink_mutex());
    sink() = std::move(next);
}

}  // namespace base
