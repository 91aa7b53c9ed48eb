/*
 * Fetches one position by walking through a fixed series of blocking D-Bus calls: get a client
 * object, set its two properties, start it, poll for a location, read that location's values, stop
 * the client. The small helpers wrap a single call each and report failure as null, false or an
 * empty optional, so the main function can leave at the first step that fails. The steps share one
 * deadline, from which each call's timeout is worked out afresh, and one flag that tells a refusal
 * from other failures. The result starts as unavailable and changes only on a refusal during setup
 * or a complete fix.
 */
#include "platform/geolocation.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationInterface = "org.freedesktop.GeoClue2.Location";
// GeoClue's accuracy levels: 4 is a city, coarse enough for what the tools report.
constexpr guint32 kAccuracyCity = 4;

struct Unref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
    void operator()(GDBusConnection* connection) const { g_object_unref(connection); }
};

// Turns the time left into a timeout for one D-Bus call. With 12 s left it gives 5000, so no
// single call takes the whole budget; 300 ms past the deadline it gives 1, because GDBus reads -1
// as its default timeout rather than as expired.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, 5000));
}

// One method call; nullptr on any failure. `denied` is set for an access refusal.
GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* args,
               const GVariantType* reply, Clock::time_point deadline, bool* denied = nullptr) {
    GError* error = nullptr;
    GVariant* result = g_dbus_connection_call_sync(bus, kService, path, interface, method, args, reply,
                                                   G_DBUS_CALL_FLAGS_NONE, remaining_ms(deadline), nullptr, &error);
    if (error != nullptr) {
        // The flag is only ever raised, never cleared, so one variable can be passed through
        // several calls; the caller sets it to false first.
        if (denied != nullptr && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED)) *denied = true;
        g_error_free(error);
    }
    return result;
}

// Returns the value taken out of its variant wrapper, or nullptr when the call fails. The caller
// owns the reference and must release it.
GVariant* get_property(GDBusConnection* bus, const char* path, const char* interface, const char* name,
                       Clock::time_point deadline) {
    GVariant* reply = call(bus, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
                           G_VARIANT_TYPE("(v)"), deadline);
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    // Unpacking "v" gives a reference of its own, so the value outlives the reply released next.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

bool set_property(GDBusConnection* bus, const char* path, const char* name, GVariant* value, Clock::time_point deadline,
                  bool* denied) {
    GVariant* reply = call(bus, path, "org.freedesktop.DBus.Properties", "Set",
                           g_variant_new("(ssv)", kClientInterface, name, value), nullptr, deadline, denied);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

std::optional<double> double_property(GDBusConnection* bus, const char* path, const char* name,
                                      Clock::time_point deadline) {
    GVariant* value = get_property(bus, path, kLocationInterface, name, deadline);
    if (value == nullptr) return std::nullopt;
    std::optional<double> number;
    // A value of another type is treated as missing, since g_variant_get_double accepts doubles
    // only.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) number = g_variant_get_double(value);
    g_variant_unref(value);
    return number;
}

}  // namespace

GeoFix read_geoclue_location(const std::string& desktop_id, Clock::time_point deadline,
                             std::chrono::milliseconds fix_timeout) {
    GeoFix result;
    GError* error = nullptr;
    std::unique_ptr<GDBusConnection, Unref> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
    if (!bus) {
        if (error != nullptr) g_error_free(error);
        return result;
    }
    bool denied = false;
    GVariant* client_reply = call(bus.get(), "/org/freedesktop/GeoClue2/Manager", "org.freedesktop.GeoClue2.Manager",
                                  "GetClient", nullptr, G_VARIANT_TYPE("(o)"), deadline, &denied);
    if (client_reply == nullptr) {
        if (denied) result.status = GeoFix::Status::denied;
        return result;
    }
    const gchar* client_path_text = nullptr;
    // "&o" borrows the string from the reply, so the path is copied before the reply is released.
    g_variant_get(client_reply, "(&o)", &client_path_text);
    const std::string client(client_path_text);
    g_variant_unref(client_reply);

    // Both properties go in before Start, as GeoClue checks the desktop id when the client starts.
    // If the first fails, the second is not tried.
    if (!set_property(bus.get(), client.c_str(), "DesktopId", g_variant_new_string(desktop_id.c_str()), deadline,
                      &denied) ||
        !set_property(bus.get(), client.c_str(), "RequestedAccuracyLevel", g_variant_new_uint32(kAccuracyCity),
                      deadline, &denied)) {
        if (denied) result.status = GeoFix::Status::denied;
        return result;
    }
    GVariant* started = call(bus.get(), client.c_str(), kClientInterface, "Start", nullptr, nullptr, deadline, &denied);
    if (started == nullptr) {
        if (denied) result.status = GeoFix::Status::denied;
        return result;
    }
    g_variant_unref(started);

    // The client's Location property names the fix once there is one.
    const auto fix_deadline = std::min(deadline, Clock::now() + fix_timeout);
    std::string location;
    // With 10 s to the deadline and a 3 s fix timeout, polling lasts about 3 s, pausing 200 ms
    // after each look that finds nothing.
    while (Clock::now() < fix_deadline) {
        if (GVariant* value = get_property(bus.get(), client.c_str(), kClientInterface, "Location", fix_deadline)) {
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
                const std::string path = g_variant_get_string(value, nullptr);
                // The path "/" means there is no location yet, so polling goes on.
                if (path != "/") location = path;
            }
            g_variant_unref(value);
        }
        if (!location.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!location.empty()) {
        auto latitude = double_property(bus.get(), location.c_str(), "Latitude", deadline);
        auto longitude = double_property(bus.get(), location.c_str(), "Longitude", deadline);
        auto accuracy = double_property(bus.get(), location.c_str(), "Accuracy", deadline);
        GVariant* stamp = get_property(bus.get(), location.c_str(), kLocationInterface, "Timestamp", deadline);
        // All four values must be present and of the right type; otherwise the result stays
        // unavailable instead of holding a partial fix.
        if (latitude && longitude && accuracy && stamp != nullptr && g_variant_is_of_type(stamp, G_VARIANT_TYPE("(tt)"))) {
            guint64 seconds = 0;
            guint64 micros = 0;
            g_variant_get(stamp, "(tt)", &seconds, &micros);
            // Seconds and microseconds are joined into one number: 1700000000 and 250000 give
            // 1700000000.25.
            result = GeoFix{GeoFix::Status::fix, *latitude, *longitude, *accuracy,
                            static_cast<double>(seconds) + static_cast<double>(micros) / 1e6};
        }
        if (stamp != nullptr) g_variant_unref(stamp);
    }
    // Stop is sent with or without a fix, and has a second of its own because the deadline may
    // already have passed. Its failure does not alter the result.
    if (GVariant* stopped = call(bus.get(), client.c_str(), kClientInterface, "Stop", nullptr, nullptr,
                                 Clock::now() + std::chrono::seconds(1))) {
        g_variant_unref(stopped);
    }
    return result;
}

}  // namespace platform
