/*
 * Fits a content manager with two scripts, then with the handler that answers messages from the
 * relay's script world. The scripts are added first, so they stay in place when the registration
 * fails.
 */
#include "shell/gtk/page_bridge.hpp"

#include <string>

#include "shell/bridge_script.hpp"
#include "shell/gtk/desktop.hpp"

namespace shell::gtk {

base::Status install_page_bridge(WebKitUserContentManager* content) {
    const std::string world(kBridgeWorldName);
    // The slash before the wildcard ends the host part, so the pattern covers every path of the
    // origin.
    const std::string allowed_pages = std::string(kAppOrigin) + "/*";
    const gchar* allow[] = {allowed_pages.c_str(), nullptr};
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        std::string(bridge_relay_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    // The manager holds its own reference by now; this drops ours.
    webkit_user_script_unref(relay);
    WebKitUserScript* page = webkit_user_script_new(
        std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(page);
    // Refused when the name is already taken in this world, as on a second call for one manager.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content, std::string(kBridgeHandlerName).c_str(), world.c_str())) {
        return base::fail("the page bridge could not be registered");
    }
    return base::ok();
}

}  // namespace shell::gtk
