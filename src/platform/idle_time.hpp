#pragma once
// The user's input idleness as the desktop reports it.
#include <cstdint>
#include <optional>

namespace platform {

// How long the user has not touched keyboard or mouse. Reading it from the X
// server belongs to the platform's pointer and idle services; until one is
// installed the time is unavailable.
class IdleClock {
public:
    virtual ~IdleClock() = default;
    // Milliseconds since the last input, or nothing when the system cannot tell.
    virtual std::optional<std::uint64_t> idle_ms() = 0;
};

}  // namespace platform
