#pragma once
// A page channel: messages from a running command to the page that called it,
// before the command's reply. Pages name a channel "__CHANNEL__:<id>".
#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/app.hpp"

namespace shell {

struct PageChannel {
    App app;
    std::string window_label;
    std::uint64_t id = 0;

    // A message that cannot be delivered is reported; callers usually drop it and go on.
    base::Status send(const base::Json& message) const {
        return app.send_channel_message(window_label, id, message);
    }
};

}  // namespace shell
