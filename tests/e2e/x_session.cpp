/*
 * Gives each end-to-end test a private X display, a throwaway home folder and the real program
 * running inside them, and watches that program from outside. The constructors make the home and
 * start a server, whose display number then goes into the program's environment and in front of
 * the shell commands run on the display. What a test learns comes from the program's log file and
 * from the text that tools such as xwininfo and xprop print, polled until a condition holds or a
 * limit passes. Process ids are kept as members and set to -1 once reaped, and the destructor ends
 * what is left: programs first, then the server, the stray buses and the home.
 */
#include "x_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

// Forks and replaces the child with `argv`, whose first entry must be a full path because execve
// searches no PATH. `env` is the child's whole environment; nothing of the caller's is added to
// it.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdout_fd,
            int stderr_fd) {
    pid_t pid = fork();
    // Taken by the parent and also when fork failed, so callers see a child's pid or -1.
    if (pid != 0) return pid;
    // A negative descriptor leaves the child with the stream it inherited.
    if (stdout_fd >= 0) dup2(stdout_fd, 1);
    if (stderr_fd >= 0) dup2(stderr_fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    execve(args[0], args.data(), vars.data());
    // Reached when execve failed. The parent already holds a valid pid, so a program that cannot
    // be run shows up as exit code 127, not as a failed spawn. _exit keeps the child from running
    // the test process's exit handlers and flushing its copied buffers.
    _exit(127);
}

// Polls for the child's end, and reaps it when it comes. A normal end gives its exit code, a death
// by signal 128 plus the signal: SIGKILL (9) gives 137. Nothing at the limit means the child still
// has to be waited for by the caller.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Starts the X server `argv` names, whose `-displayfd` comes last, and waits until it
// writes the number of the free display it took: it accepts clients from then on.
// -1 when it ended without one.
int start_server(std::vector<std::string> argv, int stderr_fd, pid_t& pid) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    argv.push_back("-displayfd");
    // The child inherits the pipe's write end under the same number, so the number can be passed
    // as text.
    argv.push_back(std::to_string(pipe_fds[1]));
    pid = spawn(argv, {"PATH=/usr/bin:/bin"}, -1, stderr_fd);
    // The server must hold the last write end: with this copy open, the read below would never see
    // the end of the pipe if the server died, and the test would hang.
    close(pipe_fds[1]);
    // The caller hands `stderr_fd` over: it is closed here, and callers do not close it again.
    if (stderr_fd >= 0) close(stderr_fd);
    std::string number;
    // Read byte by byte up to the newline: "7\n" gives display 7. A server that dies first ends
    // the loop with what came so far, usually nothing.
    char c;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(pipe_fds[0]);
    // `pid` is set even when the result is -1, so the destructor still reaps a server that failed.
    return number.empty() ? -1 : std::stoi(number);
}

}  // namespace

// Opens the file-local spawn to other helpers, such as the window manager; they end what they
// start with stop_process.
pid_t spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdout_fd,
                    int stderr_fd) {
    return spawn(argv, env, stdout_fd, stderr_fd);
}

void XSession::make_home() {
    // A writable array, not a pointer to a literal: mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/pembly-e2e-XXXXXX";
    home_ = mkdtemp(pattern);
    std::filesystem::create_directories(home_ / "runtime");
    // Passed to the program as XDG_RUNTIME_DIR, which must be accessible to its owner alone.
    std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
}

XSession::XSession(const std::string& screen) {
    make_home();
    // Without -noreset the server would reset when its last client leaves, and the tools run here
    // connect and leave again and again. The display number is -1 if the server did not start.
    display_number_ = start_server({"/usr/bin/Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                                   open("/dev/null", O_WRONLY), server_pid_);
}

namespace {

// The dummy driver's two outputs, each given a monitor with a 1920x1080 mode; the
// screen is wide enough for both side by side. No input devices: the tests move the
// pointer and type through XTEST.
constexpr const char* kTwoMonitorConfig = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
  Option "Monitor-DUMMY0" "mon0"
  Option "Monitor-DUMMY1" "mon1"
EndSection
Section "Monitor"
  Identifier "mon0"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
EndSection
Section "Monitor"
  Identifier "mon1"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "mon0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080"
    Virtual 3840 1080
  EndSubSection
EndSection
)";

}  // namespace

// Each early return leaves a reason to skip the test and no display number, so a machine without
// the tools or rights is told apart from a failing program.
XSession::XSession(TwoMonitors) {
    make_home();
    if (!std::filesystem::exists("/usr/bin/Xorg") ||
        !std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so") ||
        !std::filesystem::exists("/usr/bin/xrandr")) {
        skip_reason_ = "Xorg, its dummy driver or xrandr missing (scripts/install-deps.sh installs them)";
        return;
    }
    if (geteuid() != 0) {
        skip_reason_ = "Xorg with the dummy driver needs root";
        return;
    }
    std::ofstream(home_ / "xorg.conf") << kTwoMonitorConfig;
    // An empty folder of extra configuration: the machine's own does not change the desktop.
    std::filesystem::create_directories(home_ / "xorg.conf.d");
    const int log = open((home_ / "Xorg.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int number = start_server(
        {"/usr/bin/Xorg", "-config", (home_ / "xorg.conf").string(), "-configdir", (home_ / "xorg.conf.d").string(),
         "-logfile", (home_ / "Xorg.log").string(), "-nolisten", "tcp", "-noreset", "-novtswitch"},
        log, server_pid_);
    if (number < 0) {
        skip_reason_ = "Xorg with the dummy driver could not be started (see its log)";
        return;
    }
    // Set before the xrandr calls, because run_capture builds its DISPLAY from it.
    display_number_ = number;
    // The second output has no mode until it is given one; then both are laid side by side.
    run_capture("xrandr --addmode DUMMY1 1920x1080");
    // The second monitor starts at x = 1920, where the first ends; together they fill the
    // 3840x1080 virtual screen of the configuration.
    run_capture(
        "xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 --primary --output DUMMY1 --mode 1920x1080 "
        "--pos 1920x0");
    // run_capture drops exit codes and error text, so the result of the steps above is checked by
    // asking the server for its monitors.
    if (run_capture("xrandr --listmonitors").find("Monitors: 2") == std::string::npos) {
        skip_reason_ = "Xorg's dummy outputs did not become two monitors";
        // Back to the value of a server that never started; `server_pid_` stays set for the
        // destructor to end it.
        display_number_ = -1;
    }
}

// Asks politely first, then gives 50 tries of 20 ms, about a second, before SIGKILL. The last wait
// may block, as a killed child is sure to end. Pids of 0 or below are refused because kill would
// take them for whole groups of processes.
void stop_process(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

XSession::~XSession() {
    // The programs go before the server, so they do not log or react to a lost display; both the
    // current one and the one it replaced may still be running.
    for (const pid_t pid : {program_pid_, previous_pid_}) {
        if (pid <= 0) continue;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (server_pid_ > 0) {
        // SIGTERM rather than SIGKILL lets the server remove its lock file and socket, which would
        // otherwise keep the display number taken.
        kill(server_pid_, SIGTERM);
        waitpid(server_pid_, nullptr, 0);
    }
    // Has to run before the home is removed, since the buses' pids are read from files in it.
    end_autolaunched_buses();
    // The overload with an error code does not throw for a file that cannot be removed, which in a
    // destructor would end the test process.
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

// Without a session bus, GLib launches one for the display, and that daemon outlives
// the display: left alone, every test would leave one running. Its pid is in the
// launcher's record under the session's home.
void XSession::end_autolaunched_buses() const {
    // With an error code, a missing folder (no bus was launched) gives an empty loop instead of an
    // exception.
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(home_ / ".dbus" / "session-bus", missing)) {
        std::ifstream record(entry.path());
        std::string line;
        while (std::getline(record, line)) {
            if (!line.starts_with("DBUS_SESSION_BUS_PID=")) continue;
            const pid_t pid = static_cast<pid_t>(std::atoi(line.c_str() + line.find('=') + 1));
            // An unreadable number becomes 0, which kill would take as the test's own process
            // group, and 1 is init; both are passed over.
            if (pid > 1) kill(pid, SIGTERM);
        }
    }
}

std::optional<XWindow> XSession::wait_for_viewable(const std::string& label, std::chrono::milliseconds limit) const {
    std::optional<XWindow> found;
    const bool viewable = wait_until(
        [&] {
            found = window_labelled(label);
            return found && found->viewable;
        },
        limit);
    // `found` may hold a window that exists but is not yet shown, so the outcome of the wait
    // decides, not `found` alone.
    return viewable ? found : std::nullopt;
}

std::vector<std::string> XSession::environment() const {
    const char* path = std::getenv("PATH");
    // The engine draws as it does on a user's desktop: accelerated where a compositor
    // blends the windows, so the tests see what the user sees.
    std::vector<std::string> out{
        "HOME=" + home_.string(), "XDG_RUNTIME_DIR=" + (home_ / "runtime").string(),
        "DISPLAY=" + display(),   "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
        "PEMBLY_TRACE_BRIDGE=1",  "LANG=C.UTF-8"};
    // Keeps GTK from connecting to the accessibility bus unless the test wants screen readers.
    if (!screen_readers_) out.push_back("NO_AT_BRIDGE=1");
    // A sanitized build's program reads its report settings from these: without them it
    // would stop on a report without the stack that places it.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
    }
    // Read afresh at each launch: a variable added after the program started reaches the next
    // launch, not the running one.
    out.insert(out.end(), extra_environment_.begin(), extra_environment_.end());
    return out;
}

bool XSession::start_program(const std::vector<std::string>& args) {
    std::vector<std::string> argv{PEMBLY_PROGRAM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    log_name_ = "program.log";
    int log = open((home_ / log_name_).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    program_pid_ = spawn(argv, environment(), log, log);
    close(log);
    // True says that the process was forked, not that the program runs: a missing executable ends
    // it with code 127 soon after.
    return program_pid_ > 0;
}

// Starts a second program while the current one keeps running as the previous one, as when a user
// opens it twice. Two are tracked at most, so an older previous one is killed first. From here on
// the log functions read the new launch's file, relaunch-1.log for the first.
bool XSession::relaunch_program(const std::vector<std::string>& args) {
    if (previous_pid_ > 0) {
        kill(previous_pid_, SIGKILL);
        waitpid(previous_pid_, nullptr, 0);
    }
    previous_pid_ = program_pid_;
    std::vector<std::string> argv{PEMBLY_PROGRAM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    log_name_ = "relaunch-" + std::to_string(++relaunches_) + ".log";
    int log = open((home_ / log_name_).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    program_pid_ = spawn(argv, environment(), log, log);
    close(log);
    return program_pid_ > 0;
}

std::optional<int> XSession::wait_previous_program(std::chrono::milliseconds limit) {
    if (previous_pid_ <= 0) return std::nullopt;
    auto code = wait_for(previous_pid_, limit);
    // Once reaped, the pid may be given to another process; forgetting it keeps the destructor
    // from killing a stranger.
    if (code) previous_pid_ = -1;
    return code;
}

// Runs one more copy to its end without touching the tracked pids or the current log. A copy still
// running at the limit is killed and reported as -1, with the output it wrote until then.
ProcessResult XSession::run_program_once(const std::vector<std::string>& args, std::chrono::seconds limit) {
    std::vector<std::string> argv{PEMBLY_PROGRAM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto log_path = home_ / "second.log";
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = spawn(argv, environment(), log, log);
    close(log);
    ProcessResult result;
    auto code = wait_for(pid, limit);
    if (!code) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    result.exit_code = code.value_or(-1);
    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    result.output = text.str();
    return result;
}

bool XSession::signal_program(int signal) { return program_pid_ > 0 && kill(program_pid_, signal) == 0; }

std::optional<int> XSession::wait_program(std::chrono::milliseconds limit) {
    auto code = wait_for(program_pid_, limit);
    if (code) program_pid_ = -1;
    return code;
}

// Reads the whole file on each call, so polling sees new lines; a log that does not exist reads as
// empty.
std::string XSession::program_log() const {
    std::ifstream in(home_ / log_name_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool XSession::log_has(const std::string& text) const { return program_log().find(text) != std::string::npos; }

std::size_t XSession::log_count(const std::string& text) const {
    const auto log = program_log();
    std::size_t count = 0;
    // Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

bool XSession::wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
    return wait_until([&] { return log_has(text); }, limit);
}

// The command goes through the shell, and the DISPLAY prefix covers its first command only, not
// later parts of a pipeline. A failed command and one that printed nothing look alike to the
// caller.
std::string XSession::run_capture(const std::string& command) const {
    std::string full = "DISPLAY=" + display() + " " + command + " 2>/dev/null";
    std::string out;
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    return out;
}

std::vector<XWindow> XSession::windows() const {
    // Lines such as:   0x1a00003 "Pembly Nook": ("pembly-nook" "Pembly-nook")  1100x720+0+0  +410+160
    static const std::regex line(R"re(^\s*(0x[0-9a-f]+) "([^"]*)": \(.*\)\s+(\d+)x(\d+)[+-])re");
    // For the sample line above, the groups give id 0x1a00003, title Pembly Nook and size
    // 1100x720. Windows without a name print no quoted title and are left out.
    std::vector<XWindow> found;
    std::istringstream tree(run_capture("xwininfo -root -tree"));
    std::string text;
    while (std::getline(tree, text)) {
        std::smatch match;
        if (!std::regex_search(text, match, line)) continue;
        XWindow window;
        window.id = match[1];
        window.title = match[2];
        window.width = std::stoi(match[3]);
        window.height = std::stoi(match[4]);
        // Asked per window, as the tree does not tell it. A window that closed since the tree was
        // read yields empty output, and so counts as not viewable and without a role.
        window.viewable = run_capture("xwininfo -id " + window.id).find("IsViewable") != std::string::npos;
        static const std::regex role_line(R"re(WM_WINDOW_ROLE\(STRING\) = "([^"]*)")re");
        std::smatch role;
        const std::string props = run_capture("xprop -id " + window.id + " WM_WINDOW_ROLE");
        if (std::regex_search(props, role, role_line)) window.role = role[1];
        found.push_back(window);
    }
    return found;
}

std::optional<XWindow> XSession::window_titled(const std::string& title) const {
    for (const auto& window : windows()) {
        if (window.title == title) return window;
    }
    return std::nullopt;
}

// The label is compared with the window's WM_WINDOW_ROLE, not its title, which several windows may
// share.
std::optional<XWindow> XSession::window_labelled(const std::string& label) const {
    for (const auto& window : windows()) {
        if (window.role == label) return window;
    }
    return std::nullopt;
}

std::optional<XRect> XSession::window_rect(const std::string& window_id) const {
    // The position is relative to the root window and may be negative when a window hangs over the
    // left or top edge.
    static const std::regex x(R"(Absolute upper-left X:\s+(-?\d+))");
    static const std::regex y(R"(Absolute upper-left Y:\s+(-?\d+))");
    // The capital W matters: xwininfo also prints a "Border width" line, which must not match.
    static const std::regex w(R"(Width:\s+(\d+))");
    static const std::regex h(R"(Height:\s+(\d+))");
    const auto info = run_capture("xwininfo -id " + window_id);
    std::smatch mx, my, mw, mh;
    if (!std::regex_search(info, mx, x) || !std::regex_search(info, my, y) || !std::regex_search(info, mw, w) ||
        !std::regex_search(info, mh, h)) {
        return std::nullopt;
    }
    return XRect{std::stoi(mx[1]), std::stoi(my[1]), std::stoi(mw[1]), std::stoi(mh[1])};
}

bool XSession::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One last look after the limit catches a condition met during the final sleep, and a limit of
    // zero still checks once. A slow condition can make the whole wait outlast the limit.
    return condition();
}

// Waits until two readings taken `apart` from each other agree, which tells that a move or resize
// has settled; a longer gap catches slower motion.
std::optional<XRect> XSession::still_rect(const std::string& window_id, std::chrono::milliseconds apart,
                                          std::chrono::milliseconds limit) const {
    std::optional<XRect> rect;
    const bool still = wait_until(
        [&] {
            const auto before = window_rect(window_id);
            std::this_thread::sleep_for(apart);
            rect = window_rect(window_id);
            return before && rect && *before == *rect;
        },
        limit);
    return still ? rect : std::nullopt;
}

bool XSession::screenshot(const std::string& window_id, const std::filesystem::path& png) const {
    if (!std::filesystem::exists("/usr/bin/convert") || !std::filesystem::exists("/usr/bin/xwd")) return false;
    std::filesystem::create_directories(png.parent_path());
    const std::string which = window_id == "root" ? std::string(" -root") : " -id " + window_id;
    const std::string command =
        "DISPLAY=" + display() + " /usr/bin/xwd -silent" + which + " | /usr/bin/convert xwd:- '" + png.string() + "'";
    // The shell reports the status of convert, the pipeline's last command, not of xwd, so the
    // file itself is looked for as well.
    return std::system(command.c_str()) == 0 && std::filesystem::exists(png);
}

}  // namespace e2e
