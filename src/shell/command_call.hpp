#pragma once
// One call of a page to a named command, as the shell hands it to the dispatcher.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "shell/app.hpp"
#include "shell/reply.hpp"

namespace shell {

using Bytes = std::vector<std::uint8_t>;
// Pages normally send one JSON object; raw bytes are possible too.
using Payload = std::variant<base::Json, Bytes>;

struct CommandCall {
    std::string name;
    App app;
    // Label of the window whose page made the call, taken from the web view itself.
    std::string window_label;
    Payload payload = base::Json::object();
    ReplyChannel reply;
};

}  // namespace shell
