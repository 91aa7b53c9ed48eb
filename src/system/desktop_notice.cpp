/*
 * Checks a notice from a page and passes it to the platform, keeping refused input (an error)
 * apart from a failed display (false).
 */
#include "system/desktop_notice.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "platform/desktop_notification.hpp"

namespace system_integration {

base::Result<bool> show_desktop_notification(const shell::App&, const std::string& caller, const std::string& title,
                                             const std::string& body) {
    if (caller != "main") return base::fail("show_desktop_notification is not available to this window");
    // Limits count bytes, not characters; an empty body is allowed, an empty title is not.
    if (title.empty() || title.size() > kMaxNoticeTitleBytes || body.size() > kMaxNoticeBodyBytes ||
        !base::is_valid_utf8(title) || !base::is_valid_utf8(body)) {
        return base::fail("Invalid notification");
    }
    auto shown = platform::show_desktop_notification({"Pembly Nook", title, body});
    // The reason goes to the log only; the caller just sees false.
    if (!shown) {
        base::log_line("notice", "the desktop notification failed: " + shown.error());
        return false;
    }
    return *shown;
}

}  // namespace system_integration
