#pragma once
// A desktop notification: a short message the desktop shows in its own corner, through
// the notification server of the session bus.
#include <string>

#include "base/result.hpp"

namespace platform {

struct DesktopNotification {
    std::string app_name;
    std::string summary;
    std::string body;
};

// True when the desktop's notification server took the message; false when the
// session bus has none (the caller then says it another way); an error when the server
// refused it or the bus could not be reached.
base::Result<bool> show_desktop_notification(const DesktopNotification& notification);

}  // namespace platform
