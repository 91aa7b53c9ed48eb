/*
 * Asks GIO to launch the default handler for a URI and turns a GError into a failed Status, with a
 * fixed text when none is set.
 */
#include "platform/desktop_opener.hpp"

#include <gio/gio.h>

namespace platform {

base::Status open_uri_with_desktop(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return base::ok();
    std::string text = "no handler accepted the address";
    if (error != nullptr) {
        text = error->message;
        g_error_free(error);
    }
    return base::fail(std::move(text));
}

}  // namespace platform
