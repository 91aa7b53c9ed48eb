#include "base/start_trace.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/log.hpp"

namespace base {

bool tracing_start() {
    static const bool on = std::getenv("PEMBLY_TRACE_START") != nullptr;
    return on;
}

void trace_start(std::string_view point) {
    if (!tracing_start()) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    log_line("start", std::string(point) + " at " + std::to_string(us));
}

}  // namespace base
