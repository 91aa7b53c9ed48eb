/*
 * Counts the processors in the calling thread's affinity mask.
 */
#include "platform/processors.hpp"

#include <sched.h>

namespace platform {

std::optional<std::uint64_t> usable_processor_count() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Process id 0 means the caller. The call also fails when the kernel's mask is larger than
    // `cpu_set_t`.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::nullopt;
    const int count = CPU_COUNT(&allowed);
    if (count <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(count);
}

}  // namespace platform
