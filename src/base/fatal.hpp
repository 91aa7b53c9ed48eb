#pragma once
// The few failures after which the program cannot go on: one line on standard
// error, then the process stops.
#include <string_view>

namespace base {

[[noreturn]] void fatal(std::string_view text);

}  // namespace base
