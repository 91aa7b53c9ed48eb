#pragma once
// Hops onto the GTK main thread. Window and web view calls are only valid there.
#include <functional>
#include <future>
#include <string>
#include <type_traits>

#include "base/result.hpp"

namespace shell::gtk {

bool on_gtk_main_thread();
// Queues `task` on the main loop at a GLib priority; false once the loop has ended.
bool post_to_main(std::function<void()> task, int priority = 0);

// Runs `work` on the main thread and waits for its answer (at once when already there).
template <class F>
auto run_on_main(F&& work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_gtk_main_thread()) return work();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    bool posted = post_to_main([promise, task = std::forward<F>(work)]() mutable {
        if constexpr (std::is_void_v<R>) {
            task();
            promise->set_value();
        } else {
            promise->set_value(task());
        }
    });
    if (!posted) {
        // The loop has ended: failures say so, plain readings answer their empty value.
        if constexpr (std::is_void_v<R>) {
            return;
        } else if constexpr (std::is_constructible_v<R, std::unexpected<std::string>>) {
            return R(std::unexpected<std::string>("the desktop has shut down"));
        } else {
            return R{};
        }
    }
    return future.get();
}

}  // namespace shell::gtk
