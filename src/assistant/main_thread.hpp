#pragma once
// Window operations happen on the main thread. Work that starts elsewhere (a timer,
// the keyboard listener, an asynchronous command) hands it over with these.
#include <functional>
#include <future>
#include <memory>

#include "base/result.hpp"
#include "shell/app.hpp"

namespace assistant {

// Runs `work` at once on the main thread, else queues it there without waiting.
inline void run_on_main(const shell::App& app, std::function<void(const shell::App&)> work) {
    if (app.on_main_thread()) return work(app);
    shell::App handle = app;
    app.run_on_main_thread([handle, work = std::move(work)] { work(handle); });
}

// Runs `work` on the main thread and waits for its answer; inline when already there.
template <class T>
base::Result<T> call_on_main(const shell::App& app, std::function<base::Result<T>(const shell::App&)> work) {
    if (app.on_main_thread()) return work(app);
    auto answer = std::make_shared<std::promise<base::Result<T>>>();
    auto answered = answer->get_future();
    shell::App handle = app;
    const bool posted = app.run_on_main_thread([handle, answer, work = std::move(work)] {
        answer->set_value(work(handle));
    });
    answer.reset();
    if (!posted) return base::fail("the event loop has ended");
    try {
        return answered.get();
    } catch (const std::future_error&) {
        // The loop dropped the closure without running it.
        return base::fail("the event loop has ended");
    }
}

}  // namespace assistant
