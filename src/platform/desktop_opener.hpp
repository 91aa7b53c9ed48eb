#pragma once
// Handing an address to the desktop's default handler for its scheme.
#include <string>

#include "base/result.hpp"

namespace platform {

// GIO finds the scheme's handler and starts it with the address as one argument,
// never through a shell. The error is the desktop's own text.
base::Status open_uri_with_desktop(const std::string& uri);

}  // namespace platform
