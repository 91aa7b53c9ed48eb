// Session lock and unlock, suspend and resume, from logind on the system bus.
#include <gio/gio.h>
#include <unistd.h>

#include <string>

#include "base/log.hpp"
#include "platform/linux/glib_listener_thread.hpp"
#include "platform/system_event_source.hpp"

namespace platform {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// Lives as long as the process: the subscriptions hold it and are never removed.
struct Listener {
    SystemEventSink sink;
};

// The shared last step of the three signal handlers. They run on the listener thread, in the
// context that was its default when subscribing, so the sink is called on that thread and holds up
// later signals until it returns.
void report(gpointer data, SystemEventKind kind) {
    SystemEvent event;
    event.kind = kind;
    static_cast<Listener*>(data)->sink(event);
}

// Frees the error as well as reading it, and accepts null. Only the local pointer is cleared, so
// the caller must not touch its own afterwards.
std::string take_message(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    // g_variant_get needs a value that matches its format string, so the type is checked first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean going_down = FALSE;
    g_variant_get(parameters, "(b)", &going_down);
    // logind sends true just before the machine sleeps and false after it wakes.
    report(data, going_down ? SystemEventKind::Suspend : SystemEventKind::Resume);
}

// Lock and Unlock are logind asking the screen locker to act ("loginctl lock-session").
void on_session_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant*, gpointer data) {
    // The subscription names no signal, so other signals of the session arrive here too and fall
    // through both tests.
    if (g_strcmp0(signal, "Lock") == 0) report(data, SystemEventKind::Lock);
    if (g_strcmp0(signal, "Unlock") == 0) report(data, SystemEventKind::Unlock);
}

// Lockers that lock on their own (a desktop's lock shortcut) never send the signals
// above; they only set LockedHint. A duplicate report changes no state.
void on_session_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    // The three parts are the interface name, the changed properties with their values, and the
    // names of properties sent without a value.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    gboolean locked = FALSE;
    // The lookup fails when LockedHint is absent or not a boolean, so changes to other session
    // properties report nothing.
    if (g_variant_lookup(changed, "LockedHint", "b", &locked)) {
        report(data, locked ? SystemEventKind::Lock : SystemEventKind::Unlock);
    }
    g_variant_unref(changed);
}

// "auto" names the caller's session, or the user's graphical one when the program was
// started outside any session (a user service).
base::Result<std::string> session_path(GDBusConnection* bus) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kLogind, kManagerPath, kManagerInterface, "GetSession",
                                                  g_variant_new("(s)", "auto"), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
        // GLib requires the error to be null when a call starts, so the first failure is dropped
        // before asking again by process id. Only the second failure can reach the caller.
        g_clear_error(&error);
        reply = g_dbus_connection_call_sync(bus, kLogind, kManagerPath, kManagerInterface, "GetSessionByPID",
                                            g_variant_new("(u)", static_cast<guint32>(getpid())),
                                            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    }
    if (reply == nullptr) return base::fail(take_message(error));
    const gchar* path = nullptr;
    // The & form lends a pointer into the reply, so the path is copied before the reply is
    // released.
    g_variant_get(reply, "(&o)", &path);
    std::string out = path;
    g_variant_unref(reply);
    return out;
}

// A private connection: a shared one would end the whole process when the bus goes away.
base::Result<GDBusConnection*> connect_system_bus() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (address == nullptr) return base::fail("no system bus: " + take_message(error));
    // The client sends the bus's opening Hello call because of the second flag; without it the bus
    // would not accept the later calls and subscriptions.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
    g_free(address);
    if (bus == nullptr) return base::fail("no system bus: " + take_message(error));
    return bus;
}

// Must run on the listener thread once its context is the default, because each subscription is
// tied to the context current at that moment. Owns the listener from here: a failed connection
// deletes it, and otherwise the handlers keep using it, so the connection is left open as well.
bool subscribe(Listener* listener) {
    gpointer data = listener;
    auto bus = connect_system_bus();
    if (!bus) {
        // start_logind_listener can only report that the thread failed to start, so a failure at
        // this point shows in the log alone.
        base::log_line("wellness", "system event listener failed: " + bus.error());
        delete listener;
        return false;
    }
    // Subscribed before the session lookup, so suspend and resume still arrive when no session is
    // found.
    g_dbus_connection_signal_subscribe(*bus, kLogind, kManagerInterface, "PrepareForSleep", kManagerPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, data, nullptr);
    if (auto session = session_path(*bus); !session) {
        base::log_line("wellness", "session lock notifications unavailable: " + session.error());
    } else {
        g_dbus_connection_signal_subscribe(*bus, kLogind, kSessionInterface, nullptr, session->c_str(), nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_session_signal, data, nullptr);
        // The session interface is matched against the signal's first argument, which keeps out
        // property changes of other interfaces on the same object.
        g_dbus_connection_signal_subscribe(*bus, kLogind, kPropertiesInterface, "PropertiesChanged",
                                           session->c_str(), kSessionInterface, G_DBUS_SIGNAL_FLAGS_NONE,
                                           on_session_properties, data, nullptr);
    }
    return true;
}

}  // namespace

base::Status start_logind_listener(SystemEventSink sink) {
    auto* listener = new Listener{std::move(sink)};
    auto started = start_glib_listener_thread("wellness-system-events", [listener] { return subscribe(listener); });
    // The callback never ran in this case, so the listener is still ours. After a successful
    // start, subscribe alone decides whether to delete it.
    if (!started) delete listener;
    return started;
}

}  // namespace platform
