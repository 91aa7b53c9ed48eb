/*
 * Runs a caller's subscription callback on a new thread with a GLib main context of its own, then
 * keeps that context's loop running to deliver the signals.
 */
#include "platform/linux/glib_listener_thread.hpp"

#include <gio/gio.h>

#include <memory>

namespace platform {
namespace {

gpointer run_listener(gpointer data) {
    // Takes over the callback, so it is freed on the early return too.
    std::unique_ptr<std::function<bool()>> subscribe(static_cast<std::function<bool()>*>(data));
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    if (!(*subscribe)()) {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return nullptr;
    }
    // Nothing ends this loop: the subscriptions live as long as the process.
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);
    return nullptr;
}

}  // namespace

base::Status start_glib_listener_thread(const std::string& name, std::function<bool()> subscribe) {
    auto* owned = new std::function<bool()>(std::move(subscribe));
    GError* error = nullptr;
    GThread* thread = g_thread_try_new(name.c_str(), run_listener, owned, &error);
    if (thread == nullptr) {
        // The thread never ran, so the callback is still owned here.
        delete owned;
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return base::fail(std::move(text));
    }
    // Drops only this handle; the running thread keeps its own reference.
    g_thread_unref(thread);
    return base::ok();
}

}  // namespace platform
