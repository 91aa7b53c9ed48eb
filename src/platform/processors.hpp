#pragma once
// What the machine offers this process to compute on.
#include <cstdint>
#include <optional>

namespace platform {

// The logical processors this process may run on (its affinity, not the whole
// machine); nothing when the system will not say.
std::optional<std::uint64_t> usable_processor_count();

}  // namespace platform
