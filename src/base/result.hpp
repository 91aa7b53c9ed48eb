#pragma once
// One error alias for the whole program: every fallible operation answers a
// value or an English error text. Structured failures have records of their own.
#include <expected>
#include <string>

namespace base {

template <class T>
using Result = std::expected<T, std::string>;

// A Result<void> with nothing to carry.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

inline Status ok() { return {}; }

}  // namespace base
