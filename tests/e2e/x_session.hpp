#pragma once
// A virtual X display with the real program on it, for end-to-end tests.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

struct XWindow {
    std::string id;
    std::string title;
    std::string role;  // the program's window label
    int width = 0;
    int height = 0;
    bool viewable = false;
};

// A window's place on the screen (its top-left in root coordinates) and its size.
struct XRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const XRect&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const XRect& r) {
    return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

struct ProcessResult {
    int exit_code = -1;
    std::string output;
};

// Starts `argv` with exactly the environment `env`; its output goes to the descriptors
// given (the test's own when negative).
pid_t spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdout_fd,
                    int stderr_fd);

// Asks `pid` to end and waits for it, a second at most: then it is killed. A window
// manager asked to end can hang while it lets go of its windows, and would hold the
// test until its time runs out.
void stop_process(pid_t pid);

// Two 1920x1080 monitors side by side, the left one primary: a real X server (Xorg
// with the dummy video driver) whose two outputs GDK reports as two monitors, as on a
// user's two-monitor desktop. Xvfb has one output, and GDK counts no monitor without
// an output, so monitors set on Xvfb with xrandr never reach the program. (Xvfb 21.1.7
// and GTK 3.24.38 on Debian 12; Xvfb alone will do once GDK takes its xrandr monitors.)
struct TwoMonitors {};

// The line the program logs once the main page has drawn its first state: the program
// is up and its pages answer.
inline const std::string kMainPageShown = "window `main` emitted `page://system-state-shown`";

class XSession {
public:
    // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH. The server never resets when its last
    // client leaves: a client connecting during a reset is refused, and the tests'
    // short-lived probes (xwininfo, xdotool) would otherwise race the program's own
    // connection. What short-lived clients set up (xrandr monitors, the root colour)
    // stays for the program started after them.
    explicit XSession(const std::string& screen = "1920x1080x24");
    // Not ready() when Xorg or its dummy driver is missing or cannot start (it needs
    // root); why is in skip_reason().
    explicit XSession(TwoMonitors);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool ready() const { return display_number_ >= 0; }
    std::string display() const { return ":" + std::to_string(display_number_); }
    const std::filesystem::path& home() const { return home_; }
    const std::string& skip_reason() const { return skip_reason_; }

    // One more NAME=VALUE for the programs started from now on.
    void add_environment(std::string assignment) { extra_environment_.push_back(std::move(assignment)); }
    // The programs started from now on join the accessibility bus of their session bus
    // (given with add_environment), as on a desktop with a screen reader; by default
    // they stay off it, so no test waits on a bus it does not read.
    void let_screen_readers_in() { screen_readers_ = true; }
    // Starts the program with its output going to a log file in home().
    bool start_program(const std::vector<std::string>& args);
    // Starts the program again while the one before may still be ending (a launch right
    // after a quit). From then on the new one is the program the calls here reach, with a
    // log of its own; wait_previous_program() answers for the one before.
    bool relaunch_program(const std::vector<std::string>& args);
    std::optional<int> wait_previous_program(std::chrono::milliseconds limit);
    // Runs the program once more (a second launch) and waits for it to end.
    ProcessResult run_program_once(const std::vector<std::string>& args, std::chrono::seconds limit);
    bool signal_program(int signal);
    // Waits for the first program to end; its exit code, or nothing on time-out.
    std::optional<int> wait_program(std::chrono::milliseconds limit);
    pid_t program_pid() const { return program_pid_; }
    std::string program_log() const;
    bool log_has(const std::string& text) const;
    std::size_t log_count(const std::string& text) const;
    // Waits until the program's log holds `text`; false when it does not within `limit`.
    bool wait_for_log(const std::string& text, std::chrono::milliseconds limit) const;

    std::vector<XWindow> windows() const;
    std::optional<XWindow> window_titled(const std::string& title) const;
    std::optional<XWindow> window_labelled(const std::string& label) const;
    // Where the window stands and how large it is, or nothing when it cannot be read.
    std::optional<XRect> window_rect(const std::string& window_id) const;
    bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) const;
    // The window's place and size once two looks `apart` apart agree (it has stopped
    // moving), or nothing within `limit`.
    std::optional<XRect> still_rect(const std::string& window_id, std::chrono::milliseconds apart,
                                    std::chrono::milliseconds limit) const;
    // The window labelled `label` once it is mapped and viewable, or nothing in time.
    std::optional<XWindow> wait_for_viewable(const std::string& label, std::chrono::milliseconds limit) const;
    // Saves the window ("root": the whole screen) as a PNG (false when no converter is installed).
    bool screenshot(const std::string& window_id, const std::filesystem::path& png) const;
    // Runs a shell command line on this display (xdotool, say) and answers its output.
    std::string run_on_display(const std::string& command) const { return run_capture(command); }

private:
    void make_home();
    std::string run_capture(const std::string& command) const;
    void end_autolaunched_buses() const;
    std::vector<std::string> environment() const;

    pid_t server_pid_ = -1;
    pid_t program_pid_ = -1;
    pid_t previous_pid_ = -1;
    std::string log_name_ = "program.log";
    int relaunches_ = 0;
    int display_number_ = -1;
    std::filesystem::path home_;
    std::vector<std::string> extra_environment_;
    bool screen_readers_ = false;
    std::string skip_reason_ = "Xvfb could not be started";
};

}  // namespace e2e
