/*
 * Sends one notification over the session bus, blocking the caller until the server answers or a
 * step fails. It finds the bus address, connects, asks the bus whether a notification server is
 * present, and then sends Notify. Each failure returns at once with GLib's message, so the one
 * GError pointer is still null when the next step receives it, as GLib requires.
 */
#include "platform/desktop_notification.hpp"

#include <gio/gio.h>

#include <memory>

namespace platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
// Bounds each of the two method calls separately; finding the bus and connecting to it are not
// covered.
constexpr int kCallTimeoutMs = 3000;

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Copies the text before freeing the error, so the caller's pointer must not be used afterwards.
std::string taken_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown bus failure";
    g_clear_error(&error);
    return text;
}

}  // namespace

base::Result<bool> show_desktop_notification(const DesktopNotification& notification) {
    GError* error = nullptr;
    // A connection of its own for each notice: the bus of the moment, never a cached one.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return base::fail("the session bus cannot be reached: " + taken_message(error));
    std::unique_ptr<GDBusConnection, Unref> bus(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    g_free(address);
    if (!bus) return base::fail("the session bus cannot be reached: " + taken_message(error));

    // Only a server already running is asked: none on the bus means the desktop has none.
    GVariant* owned = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kService),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                                  &error);
    if (!owned) return base::fail("the session bus did not answer: " + taken_message(error));
    gboolean has_server = FALSE;
    g_variant_get(owned, "(b)", &has_server);
    g_variant_unref(owned);
    if (!has_server) return false;

    // Both lists stay empty, but the signature requires them; g_variant_new consumes the builders,
    // so neither needs clearing.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // 0U replaces no earlier notification, the empty string names no icon and -1 leaves the expiry
    // to the server. Without auto-start, a server that quit since the check gives an error instead
    // of being launched.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), kService, "/org/freedesktop/Notifications", kService, "Notify",
        g_variant_new("(susssasa{sv}i)", notification.app_name.c_str(), 0U, "", notification.summary.c_str(),
                      notification.body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (!reply) return base::fail("the notification server refused the message: " + taken_message(error));
    g_variant_unref(reply);
    return true;
}

}  // namespace platform
