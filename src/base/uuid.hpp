#pragma once
// Random identifiers for records the program creates.
#include "base/result.hpp"

#include <string>

namespace base {

// A version 4 UUID from the kernel's random source, as 36 lower-case
// characters ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"). The error is the
// operating system's message.
Result<std::string> new_uuid_v4();

}  // namespace base
