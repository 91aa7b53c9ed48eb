/*
 * Turns a wait on the clock into a main-thread step; the weak handle is locked a second time there
 * because the application can end while the step is queued.
 */
#include "presentations/timers.hpp"

#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace presentations {

void after_on_main(const shell::App& app, runtime::Duration delay, std::function<void(shell::App&)> step) {
    shell::WeakApp weak(app);
    app.runtime().after(delay, [weak, step = std::move(step)]() mutable {
        auto strong = weak.lock();
        if (!strong) return;
        strong.run_on_main_thread([weak, step = std::move(step)]() mutable {
            auto live = weak.lock();
            if (live) step(live);
        });
    });
}

}  // namespace presentations
