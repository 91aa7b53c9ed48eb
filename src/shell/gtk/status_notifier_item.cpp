/*
 * Puts a tray icon object on the session bus and keeps it registered with the desktop's watcher,
 * telling the owner whether a host shows it. A worker thread connects to the bus; back on the main
 * loop the object is exported, a bus name requested and the watcher followed. Once both name and
 * watcher are there, the item registers, then asks whether a host exists, and the answer goes out
 * through the callbacks. All of this shares one State, owned by the item and reached from GLib
 * callbacks through weak pointers, so a callback that fires after the item is gone finds nothing
 * and returns.
 */
#include "shell/gtk/status_notifier_item.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "base/log.hpp"
#include "shell/gtk/gobject_cast.hpp"

namespace shell::gtk {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls and their argument types against this text before the handlers run.
// A property added here also needs a branch in item_property, and a signal passed to emit should
// be declared here.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// A process may show several items; each gets its own well-known name.
std::atomic<int> next_item_number{1};

}  // namespace

// Callbacks lock a strong reference for as long as they run, so an owner may drop the item from
// inside one of its own callbacks: the State is destroyed only when that callback returns.
struct StatusNotifierItem::State {
    StatusNotifierItemOptions options;
    StatusNotifierCallbacks callbacks;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    GCancellable* cancellable = nullptr;
    // The name given to the watcher: the well-known name, or the connection's unique name if the
    // first was refused.
    std::string bus_name;
    guint object_id = 0;
    guint own_id = 0;
    guint watch_id = 0;
    guint signal_id = 0;
    // Means that bus_name is settled and can be registered, so it is also set when the item falls
    // back to the unique name.
    bool name_owned = false;
    bool watcher_present = false;
    bool shown = false;
    // Tells "no host" from "not known yet", as shown is false in both cases.
    bool reported = false;

    // Cancelling makes calls in flight finish early; their callbacks still run later and free
    // their own weak pointers. The ids are zero for steps never reached, so this also works when
    // the bus was never found. The connection is released last because the steps before it use it.
    ~State() {
        g_cancellable_cancel(cancellable);
        if (signal_id != 0) g_dbus_connection_signal_unsubscribe(connection, signal_id);
        if (watch_id != 0) g_bus_unwatch_name(watch_id);
        if (own_id != 0) g_bus_unown_name(own_id);
        if (object_id != 0) g_dbus_connection_unregister_object(connection, object_id);
        g_object_unref(cancellable);
        if (node != nullptr) g_dbus_node_info_unref(node);
        if (connection != nullptr) g_object_unref(connection);
    }

    // The first report goes out whatever its value, later ones only on a change: false, false,
    // true, true calls on_host_change with false, then true.
    void report(bool now_shown) {
        if (reported && now_shown == shown) return;
        reported = true;
        shown = now_shown;
        if (callbacks.on_host_change) callbacks.on_host_change(shown);
    }

    // Broadcasts to every listener on the bus. Before the export there is nobody to tell; the
    // parameters arrive as a floating reference, so they are sunk and released to avoid a leak.
    void emit(const char* signal, GVariant* parameters = nullptr) {
        if (connection == nullptr || object_id == 0) {
            if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
            return;
        }
        g_dbus_connection_emit_signal(connection, nullptr, StatusNotifierItem::kObjectPath, kItemInterface, signal,
                                      parameters, nullptr);
    }
};

namespace {

using State = StatusNotifierItem::State;
using WeakState = std::weak_ptr<State>;

// Each hold makes a separate heap-allocated weak pointer that must be released exactly once: by
// GDBus where release is passed as the destroy function, otherwise by the callback that ends the
// call.
gpointer hold(const std::shared_ptr<State>& state) { return new WeakState(state); }
void release(gpointer data) { delete static_cast<WeakState*>(data); }
// Must come before release on the same pointer. Returns null once the item is gone.
std::shared_ptr<State> reach(gpointer data) { return static_cast<WeakState*>(data)->lock(); }

// Each icon becomes (width, height, bytes), with size used for both sides as the icons are square.
// The builder has a full type, so an empty list still gives a valid empty array. The result is
// floating, for the caller to pass on.
GVariant* pixmaps(const std::vector<ArgbIcon>& icons) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& icon : icons) {
        // The element size is one byte, so the pixel count passed here is a count of bytes.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.pixels.data(), icon.pixels.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", icon.size, icon.size, bytes);
    }
    return g_variant_builder_end(&builder);
}

// With no children to infer it from, the element type has to be spelled out.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Reads the options on each request, so a changed title is served without further work. The
// strings must be valid UTF-8 and menu_path a valid object path, as GVariant requires. Null means
// an unknown name.
GVariant* item_property(State& state, const char* name) {
    const auto is = [name](const char* wanted) { return std::strcmp(name, wanted) == 0; };
    if (is("Category")) return g_variant_new_string("ApplicationStatus");
    if (is("Id")) return g_variant_new_string(state.options.id.c_str());
    if (is("Title")) return g_variant_new_string(state.options.title.c_str());
    if (is("Status")) return g_variant_new_string("Active");
    if (is("WindowId")) return g_variant_new_int32(0);
    if (is("IconPixmap")) return pixmaps(state.options.icons);
    if (is("OverlayIconPixmap") || is("AttentionIconPixmap")) return no_pixmaps();
    if (is("IconName") || is("OverlayIconName") || is("AttentionIconName") || is("AttentionMovieName")) {
        return g_variant_new_string("");
    }
    if (is("ToolTip")) {
        // The fields are icon name, icon pixmaps, title and body text; only the title is filled.
        // The @ inserts the ready-made array as it is.
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), state.options.title.c_str(), "");
    }
    // The host shows the exported menu on a right click and sends the left click here.
    if (is("ItemIsMenu")) return g_variant_new_boolean(FALSE);
    if (is("Menu")) return g_variant_new_object_path(state.options.menu_path.c_str());
    return nullptr;
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                          gpointer data) {
    auto state = reach(data);
    GVariant* value = state ? item_property(*state, name) : nullptr;
    // GDBus needs either a value or an error. This also answers a read that arrives when the State
    // is already gone.
    if (value == nullptr) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s", name);
    }
    return value;
}

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // Answered first: the host never waits on the window the action brings up.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    auto state = reach(data);
    if (!state) return;
    const auto& callbacks = state->callbacks;
    if (std::strcmp(method, "Activate") == 0) {
        if (callbacks.on_activate) callbacks.on_activate();
    } else if (std::strcmp(method, "SecondaryActivate") == 0) {
        if (callbacks.on_secondary_activate) callbacks.on_secondary_activate();
    } else if (std::strcmp(method, "ContextMenu") == 0) {
        gint32 x = 0;
        gint32 y = 0;
        // The format is sure to match, since GDBus has already checked the arguments against the
        // declared two integers.
        g_variant_get(parameters, "(ii)", &x, &y);
        if (callbacks.on_context_menu) callbacks.on_context_menu(x, y);
    }
    // Scroll has no meaning for this icon.
}

// There is no property setter because each declared property is read-only.
const GDBusInterfaceVTable kItemVTable = {on_method_call, on_get_property, nullptr, {}};

bool cancelled(GError* error) { return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// The finished call's reply (the caller unrefs it), or nothing after an error that
// is logged unless the call was only cancelled with its item.
GVariant* finish_call(GObject* source, GAsyncResult* result, const char* what) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(as<GDBusConnection>(source), result, &error);
    if (error != nullptr) {
        if (!cancelled(error)) base::log_line("tray", std::string(what) + ": " + error->message);
        g_error_free(error);
    }
    return reply;
}

// The reply is collected before the State is checked, so that the result and any error are freed
// even when the item is gone. A failed call counts as having no host.
void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    GVariant* reply = finish_call(source, result, "cannot ask the status notifier watcher for a host");
    auto state = reach(data);
    release(data);
    if (!state) {
        if (reply != nullptr) g_variant_unref(reply);
        return;
    }
    bool host = false;
    if (reply != nullptr) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // The type is checked first, as a variant can hold anything and reading a non-boolean as
        // one is an error in GLib.
        host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    }
    // The watcher may vanish while the question is under way. A late "yes" then still reports
    // false, which report drops as no change.
    state->report(state->watcher_present && host);
}

// Needs a connection. The reply type makes GDBus turn any other shape into an error, so
// on_host_answer can unpack it unchecked.
void ask_for_host(const std::shared_ptr<State>& state) {
    g_dbus_connection_call(state->connection, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, state->cancellable, on_host_answer,
                           hold(state));
}

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GVariant* reply = finish_call(source, result, "the status notifier watcher refused the tray icon");
    auto state = reach(data);
    release(data);
    if (!state) {
        if (reply != nullptr) g_variant_unref(reply);
        return;
    }
    if (reply == nullptr) {
        state->report(false);
        return;
    }
    // Acceptance only means that the watcher knows the item; whether a panel is there to draw it
    // is a separate question.
    g_variant_unref(reply);
    ask_for_host(state);
}

// Both the item's name and a watcher are needed; whichever comes second registers.
void register_with_watcher(const std::shared_ptr<State>& state) {
    if (!state->name_owned || !state->watcher_present) return;
    g_dbus_connection_call(state->connection, kWatcherName, kWatcherPath, kWatcherInterface,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", state->bus_name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, state->cancellable, on_registered, hold(state));
}

// Also runs when a watcher restarts. The new one knows nothing of the item, and as name_owned is
// still set, the item registers again at once.
void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    auto state = reach(data);
    if (!state) return;
    state->watcher_present = true;
    register_with_watcher(state);
}

// GDBus also calls this at the start if nobody owns the watcher's name, which gives the owner its
// first answer on such a desktop.
void on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    auto state = reach(data);
    if (!state) return;
    state->watcher_present = false;
    state->report(false);
}

// A panel that starts after the program registers its host later; one that quits
// unregisters it. Either way the watcher is asked again.
void on_watcher_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*,
                       gpointer data) {
    auto state = reach(data);
    // Without a watcher there is nothing to ask; registering with the next one ends in the same
    // question.
    if (!state || !state->watcher_present) return;
    if (std::strcmp(signal, "StatusNotifierHostRegistered") == 0 ||
        std::strcmp(signal, "StatusNotifierHostUnregistered") == 0) {
        ask_for_host(state);
    }
}

void on_name_acquired(GDBusConnection*, const char*, gpointer data) {
    auto state = reach(data);
    if (!state) return;
    state->name_owned = true;
    register_with_watcher(state);
}

// Without its own name the item is still reachable by the connection's unique name,
// which watchers accept as well.
void on_name_lost(GDBusConnection* connection, const char* name, gpointer data) {
    auto state = reach(data);
    // A null connection means that the bus connection itself is closed, so there is no unique name
    // to fall back on.
    if (!state || connection == nullptr) return;
    if (state->name_owned) return;
    base::log_line("tray", std::string("cannot own the bus name ") + name + "; registering the unique name");
    state->bus_name = g_dbus_connection_get_unique_name(connection);
    state->name_owned = true;
    register_with_watcher(state);
}

// On the main thread, once the worker has reached the bus (or not).
void on_bus_reached(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    auto* connection = static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(result), &error));
    auto state = reach(data);
    release(data);
    // The propagated connection is a reference owned here, so it has to be released when the item
    // no longer wants it.
    if (!state || g_cancellable_is_cancelled(state->cancellable)) {
        if (connection != nullptr) g_object_unref(connection);
        if (error != nullptr) g_error_free(error);
        return;
    }
    if (connection == nullptr) {
        std::string text = "no session bus for the tray icon";
        if (error != nullptr) {
            text += std::string(": ") + error->message;
            g_error_free(error);
        }
        // The owner may destroy the item in this call; the local reference keeps the State alive
        // until the return.
        if (state->callbacks.on_unavailable) state->callbacks.on_unavailable(text);
        return;
    }
    // The State takes over the reference and gives it back in its destructor.
    state->connection = connection;
    state->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Exported before the name is requested and the item registered, so a host that hears of the
    // item finds the object already there.
    state->object_id = g_dbus_connection_register_object(state->connection, StatusNotifierItem::kObjectPath,
                                                         state->node->interfaces[0], &kItemVTable, hold(state),
                                                         release, &error);
    if (state->object_id == 0) {
        std::string text = "cannot export the tray icon";
        if (error != nullptr) {
            text += std::string(": ") + error->message;
            g_error_free(error);
        }
        if (state->callbacks.on_unavailable) state->callbacks.on_unavailable(text);
        return;
    }

    // Subscribes to all signals of the watcher's interface; on_watcher_signal picks the two about
    // hosts.
    state->signal_id = g_dbus_connection_signal_subscribe(state->connection, kWatcherName, kWatcherInterface, nullptr,
                                                          kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                          on_watcher_signal, hold(state), release);
    // In process 4321 the first item is org.kde.StatusNotifierItem-4321-1 and the second ends in
    // -2.
    state->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                      std::to_string(next_item_number.fetch_add(1));
    // Without queueing, a name already taken is refused right away and on_name_lost can use the
    // unique name instead of waiting for it.
    state->own_id = g_bus_own_name_on_connection(state->connection, state->bus_name.c_str(),
                                                 G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired, on_name_lost,
                                                 hold(state), release);
    state->watch_id = g_bus_watch_name_on_connection(state->connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     on_watcher_appeared, on_watcher_vanished, hold(state), release);
    if (state->callbacks.on_exported) state->callbacks.on_exported();
}

// The worker: the bus's address may have to be found by running the bus's launcher.
void reach_bus(GTask* task, gpointer, gpointer, GCancellable* cancellable) {
    // Runs off the main thread, so it uses only the task and the cancellable and leaves the State
    // alone.
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
    if (connection == nullptr) {
        g_task_return_error(task, error);
        return;
    }
    // The unref function frees the connection if the result is never collected.
    g_task_return_pointer(task, connection, g_object_unref);
}

}  // namespace

// Returns before the bus is reached and reports no failure itself; that comes through
// on_unavailable. The task holds only a weak pointer, so dropping the item early also ends the
// start.
std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(StatusNotifierItemOptions options,
                                                               StatusNotifierCallbacks callbacks) {
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    state->callbacks = std::move(callbacks);
    state->cancellable = g_cancellable_new();
    GTask* task = g_task_new(nullptr, state->cancellable, on_bus_reached, hold(state));
    g_task_run_in_thread(task, reach_bus);
    // The running thread keeps its own reference to the task.
    g_object_unref(task);
    return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(state)));
}

StatusNotifierItem::~StatusNotifierItem() = default;

// The new title is stored before the signals go out, because they carry no value and hosts read
// the properties back. Before the export nothing is sent, and the first read already gets the new
// title.
void StatusNotifierItem::set_title(const std::string& title) {
    if (title == state_->options.title) return;
    state_->options.title = title;
    state_->emit("NewTitle");
    state_->emit("NewToolTip");
}

}  // namespace shell::gtk
