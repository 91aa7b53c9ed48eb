#pragma once
// A compositing manager (picom) on a test's display for as long as the object lives, so
// transparent windows are composited as on a user's desktop.
#include <sys/types.h>

#include <chrono>
#include <thread>

#include "x_session.hpp"

namespace e2e {

class Compositor {
public:
    explicit Compositor(const XSession& session)
        : pid_(spawn_process({"/usr/bin/picom", "--backend", "xrender", "--no-fading-openclose"},
                             {"DISPLAY=" + session.display(), "HOME=" + session.home().string(), "PATH=/usr/bin:/bin"},
                             -1, -1)) {
        // picom takes a moment to redirect the screen.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~Compositor() { stop_process(pid_); }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

private:
    pid_t pid_;
};

}  // namespace e2e
