#pragma once
// A window manager (openbox) on a test's display for as long as the object lives, so
// windows are framed, placed and kept on the screen as on a user's desktop.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "x_session.hpp"

namespace e2e {

class WindowManager {
public:
    explicit WindowManager(const XSession& session) : session_(session) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        pid_ = spawn_process({"/usr/bin/openbox"},
                             {"DISPLAY=" + session.display(), "HOME=" + session.home().string(), "PATH=/usr/bin:/bin"},
                             quiet, quiet);
        if (quiet >= 0) ::close(quiet);
    }
    ~WindowManager() { stop_process(pid_); }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Whether it has taken charge of the screen (it announces itself on the root window).
    bool wait_until_managing(std::chrono::milliseconds limit) const {
        return session_.wait_until(
            [&] {
                return session_.run_on_display("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                       std::string::npos;
            },
            limit);
    }

private:
    const XSession& session_;
    pid_t pid_ = -1;
};

}  // namespace e2e
