#pragma once
// A named thread with a stack size of our choosing, run to its end.
#include <cstddef>
#include <functional>
#include <string>

#include "base/result.hpp"

namespace platform {

// Runs `work` on a new thread named `name` with a stack of `stack_bytes` and waits for
// it. Fails only when the system cannot start the thread.
base::Status run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                                      const std::function<void()>& work);

}  // namespace platform
