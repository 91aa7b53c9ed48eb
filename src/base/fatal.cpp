/*
 * Logs the text, then ends the process without running exit handlers.
 */
#include "base/fatal.hpp"

#include <cstdlib>

#include "base/log.hpp"

namespace base {

void fatal(std::string_view text) {
    log_raw(text);
    std::_Exit(1);
}

}  // namespace base
