#pragma once
// A short notice from the main window shown as a desktop notification (the first time
// its close button puts it away in the tray, say). The main window alone may send one.
#include <string>

#include "base/result.hpp"

namespace shell {
class App;
}

namespace system_integration {

inline constexpr std::size_t kMaxNoticeTitleBytes = 200;
inline constexpr std::size_t kMaxNoticeBodyBytes = 1000;

// Shows ("title", "body") as a desktop notification: true when the desktop showed it,
// false when it has no notification server (the window then says it itself).
base::Result<bool> show_desktop_notification(const shell::App& app, const std::string& caller,
                                             const std::string& title, const std::string& body);

}  // namespace system_integration
