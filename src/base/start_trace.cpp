/*
 * Logs wall-clock times in microseconds for named steps, with separate environment switches for
 * start and quit.
 */
#include "base/start_trace.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/log.hpp"

namespace base {

bool tracing_start() {
    // Presence alone counts, so a value of 0 also turns tracing on. The answer is fixed at the
    // first call.
    static const bool on = std::getenv("PEMBLY_TRACE_START") != nullptr;
    return on;
}

namespace {

void trace_point(std::string_view tag, std::string_view point) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    log_line(tag, std::string(point) + " at " + std::to_string(us));
}

}  // namespace

void trace_start(std::string_view point) {
    if (tracing_start()) trace_point("start", point);
}

void trace_quit(std::string_view point) {
    static const bool on = std::getenv("PEMBLY_TRACE_QUIT") != nullptr;
    if (on) trace_point("quit", point);
}

}  // namespace base
