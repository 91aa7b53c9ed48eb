#include "platform/contained_child.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/spawn_setup.hpp"

extern char** environ;

namespace platform {

namespace {

// The runner is this executable started again through /proc/self/exe, with
// this as its first argument; it takes over before main() (see the end of this
// file). Its arguments after that: "-" or "+" and the working folder, then the
// program and the program's arguments.
constexpr const char* kRunnerFlag = "--contained-runner";
constexpr const char* kRunnerName = "tool-runner";
// Where the runner finds its two pipes; 0 to 2 are the program's streams.
constexpr int kControlFd = 3;  // the reading end; its end of stream means "stop"
constexpr int kReportFd = 4;   // the writing end

// What the runner tells us, one record at a time: the program started (with its
// pid) or could not start (with the errno), then how it ended.
struct Report {
    std::int32_t kind = 0;
    std::int32_t value = 0;
};
constexpr std::int32_t kStarted = 1;
constexpr std::int32_t kStartFailed = 2;
constexpr std::int32_t kExited = 3;   // value: the program's wait status
constexpr std::int32_t kStopped = 4;  // we asked

// How often the runner looks for ended children while the program runs.
constexpr int kWatchIntervalMs = 25;
// How long the runner keeps killing what is left before it gives up on a
// process it may not kill (one running as another user, say).
constexpr std::int64_t kEndingBudgetMs = 5000;
// How long it tries to stop every process before it kills them: past this, what
// it could not stop (a process of another user) is killed with the rest.
constexpr std::int64_t kFreezeBudgetMs = 500;
// How many more processes (threads, as the system counts them) than the user has
// when the program starts the program may start: room for any honest script, and a
// bound on one that keeps forking. The system does not hold root to it.
constexpr std::uint64_t kProcessBudget = 1024;
// How long stop() waits for the runner. Ending a namespace takes the system a
// moment; only the last resort, the loop, can take longer, and the answer does
// not wait for it.
constexpr auto kStopPatience = std::chrono::seconds(1);

bool write_all(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t wrote = ::write(fd, at, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        at += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// Reads until `size` bytes or the end of the stream; answers how many arrived.
std::size_t read_all(int fd, void* data, std::size_t size) {
    char* at = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t step = ::read(fd, at + got, size - got);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) break;
        got += static_cast<std::size_t>(step);
    }
    return got;
}

void send_to(int fd, std::int32_t kind, std::int32_t value) {
    const Report report{kind, value};
    write_all(fd, &report, sizeof report);
}

void send_report(std::int32_t kind, std::int32_t value) { send_to(kReportFd, kind, value); }

std::int64_t monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- the runner ----

// Reaps every child that has ended. False once there is no child left at all.
bool reap_ended(pid_t program, int& status, bool& exited) {
    for (;;) {
        int raw = 0;
        const pid_t ended = ::waitpid(-1, &raw, WNOHANG);
        if (ended > 0) {
            if (ended == program) {
                status = raw;
                exited = true;
            }
            continue;
        }
        if (ended < 0 && errno == EINTR) continue;
        return !(ended < 0 && errno == ECHILD);
    }
}

// Kills every child the runner has now. A killed process's own children become
// the runner's, to be killed in the next round. A child that ends meanwhile
// stays a zombie until reaped, so a listed pid is never someone else's. False
// when the list cannot be read.
bool kill_listed_children() {
    const base::UniqueFd fd(::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char buffer[512];
    pid_t pid = 0;
    bool in_number = false;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c >= '0' && c <= '9') {
                pid = pid * 10 + (c - '0');
                in_number = true;
            } else {
                if (in_number) ::kill(pid, SIGKILL);
                pid = 0;
                in_number = false;
            }
        }
    }
    if (in_number) ::kill(pid, SIGKILL);
    return true;
}

// Reads a small /proc file whole; empty when it cannot be read.
std::string read_small(const std::string& path) {
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!fd) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The pids in a space-separated list.
void append_pids(const std::string& text, std::vector<pid_t>& pids) {
    pid_t pid = 0;
    bool in_number = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            pid = pid * 10 + (c - '0');
            in_number = true;
        } else {
            if (in_number) pids.push_back(pid);
            pid = 0;
            in_number = false;
        }
    }
    if (in_number) pids.push_back(pid);
}

// The children of every thread of `pid`.
void append_children(pid_t pid, std::vector<pid_t>& pids) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr) return;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        append_pids(read_small(tasks + "/" + entry->d_name + "/children"), pids);
    }
    ::closedir(folder);
}

// Every process below the runner, parents before their children.
std::vector<pid_t> descendants() {
    std::vector<pid_t> found;
    append_children(::getpid(), found);
    for (std::size_t next = 0; next < found.size(); ++next) append_children(found[next], found);
    return found;
}

// Whether the process can start nothing more: stopped, traced, or ended.
bool held_still(pid_t pid) {
    const std::string stat = read_small("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;  // gone
    const char state = stat[close + 2];
    return state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

// Stops every process below the runner before any is killed. Killed one level at a
// time, a tree that keeps forking grows again below each kill (an orphan is the
// runner's only once its parent is gone), and a process that hands its work to a
// new child and exits is never where the last kill looked. Stopped, nothing forks:
// the tree holds still, and one pass kills it all. Answers what was found.
std::vector<pid_t> freeze_descendants(pid_t program, bool exited) {
    // Most of a swarm is still in the program's group: one call stops it. (Once the
    // program is reaped its number may name someone else's group.)
    if (!exited) ::kill(-program, SIGSTOP);
    const std::int64_t until = monotonic_ms() + kFreezeBudgetMs;
    std::vector<pid_t> before;
    for (;;) {
        auto found = descendants();
        bool still = true;
        for (const pid_t pid : found) {
            if (held_still(pid)) continue;
            ::kill(pid, SIGSTOP);
            still = false;
        }
        std::sort(found.begin(), found.end());
        // The walk is not one snapshot: a process that moved up to us while it ran
        // (its parent exited) can be missed once. A second pass that finds the same
        // processes, all still, has missed none.
        if ((still && found == before) || monotonic_ms() >= until) return found;
        before = std::move(found);
    }
}

// Stops the whole tree, kills it, then kills and reaps, round after round, until
// no descendant is left (or the time for it has run out).
void end_descendants(pid_t program, int& status, bool& exited) {
    for (const pid_t pid : freeze_descendants(program, exited)) ::kill(pid, SIGKILL);
    if (!exited) ::kill(-program, SIGKILL);
    const std::int64_t until = monotonic_ms() + kEndingBudgetMs;
    while (reap_ended(program, status, exited)) {
        if (!kill_listed_children() && !exited) ::kill(-program, SIGKILL);
        if (monotonic_ms() >= until) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The threads of this user now, as the system counts them for RLIMIT_NPROC.
std::uint64_t user_task_count() {
    const uid_t user = ::getuid();
    std::uint64_t count = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string status = read_small(std::string("/proc/") + entry->d_name + "/status");
        const auto uid = status.find("\nUid:\t");
        const auto threads = status.find("\nThreads:\t");
        if (uid == std::string::npos || threads == std::string::npos) continue;
        if (std::strtoul(status.c_str() + uid + 6, nullptr, 10) != user) continue;
        count += std::strtoull(status.c_str() + threads + 10, nullptr, 10);
    }
    ::closedir(proc);
    return count;
}

// Bounds how many processes the program may start (see kProcessBudget); the limit
// passes to everything it starts.
void limit_processes() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0) return;
    const rlim_t wanted = static_cast<rlim_t>(user_task_count() + kProcessBudget);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= wanted) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NPROC, &limit);
}

bool is_pipe(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

// Writes a short text to a /proc file of ours; false when it would not take it.
bool write_proc(const char* path, const std::string& text) {
    const base::UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
    return fd && write_all(fd.get(), text.data(), text.size());
}

// Makes the next child we start the first process of a new PID namespace, where
// the program and everything it starts will live. When that first process ends,
// the system kills every other process in the namespace at once: no swarm that
// keeps forking or hides in new sessions can outrun it, as it can outrun a loop
// that looks for processes and kills them. Root, or a user allowed to, gets the
// namespace directly; other users get it inside a new user namespace where only
// their own user and group are mapped, to themselves, so the files the program
// writes stay theirs and it gains nothing it did not have. Refused, with nothing
// changed, when the system allows neither (a container, say, or a kernel that
// forbids unprivileged namespaces); broken, with errno set, when the user
// namespace came but its mapping failed.
enum class Namespace { entered, refused, broken };
Namespace enter_new_pid_namespace() {
    if (::unshare(CLONE_NEWPID) == 0) return Namespace::entered;
    const uid_t user = ::geteuid();
    const gid_t group = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) return Namespace::refused;
    // A user may map only its own ids, and the group only once setgroups is off:
    // the program keeps the other groups it has (they show unmapped inside).
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1\n") ||
        !write_proc("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1\n")) {
        return Namespace::broken;
    }
    return Namespace::entered;
}

// Replaces our standard streams with the null device: the program's pipes are
// its own once it runs, so their reader sees their end when the program and
// what it started are gone, whatever we do.
void let_go_of_the_streams() {
    if (const base::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC)); null) {
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null.get(), fd);
    }
}

// Starts the program with our standard streams, in `folder` when one is given,
// with default signal handling; in its own process group when `own_group`.
// Answers 0 or the errno of the failure.
int spawn_program(const char* folder, char* const* program_argv, bool own_group, pid_t& program) {
    SpawnSetup setup;
    if (folder != nullptr) ::posix_spawn_file_actions_addchdir_np(&setup.actions, folder);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (own_group) {
        setup.own_group_with_default_signals(defaults);
    } else {
        setup.default_signals(defaults);
    }
    return ::posix_spawn(&program, program_argv[0], &setup.actions, &setup.attributes, program_argv, environ);
}

// The first process of the namespace: starts the program, reaps whatever ends
// in the namespace (orphans come to it), and ends as soon as the program has,
// after telling `status_fd` how: its end ends everything else there. It keeps
// the default handling of every signal, which the system does not apply to a
// namespace's first process from inside: nothing the program does can end it
// early, and SIGKILL from the runner ends it at any time.
int run_namespace_init(const char* folder, char* const* program_argv, int status_fd) {
    // Should the runner be killed, so is the namespace.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(kControlFd);
    ::close(kReportFd);
    // We lead a group with the program in it, so a kill of the group that the
    // runner reports (stop()'s last resort) ends us, and so the namespace.
    ::setpgid(0, 0);
    pid_t program = -1;
    if (const int spawned = spawn_program(folder, program_argv, false, program); spawned != 0) {
        send_to(status_fd, kStartFailed, spawned);
        return 0;
    }
    let_go_of_the_streams();
    send_to(status_fd, kStarted, program);
    for (;;) {
        int raw = 0;
        const pid_t ended = ::waitpid(-1, &raw, 0);
        if (ended == program) {
            send_to(status_fd, kExited, raw);
            return 0;
        }
        if (ended < 0 && errno != EINTR) return 0;
    }
}

// The runner's life when the program runs in a namespace of its own: the
// namespace's first process does the work, and all the runner has to do to end
// everything is to kill that one process.
int run_with_namespace(const char* folder, char* const* program_argv) {
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        send_report(kStartFailed, errno);
        return 0;
    }
    base::UniqueFd status_read(status_pipe[0]);
    base::UniqueFd status_write(status_pipe[1]);
    const pid_t init = ::fork();
    if (init < 0) {
        send_report(kStartFailed, errno);
        return 0;
    }
    if (init == 0) {
        status_read.reset();
        ::_exit(run_namespace_init(folder, program_argv, status_write.get()));
    }
    status_write.reset();
    let_go_of_the_streams();

    Report first;
    if (read_all(status_read.get(), &first, sizeof first) != sizeof first || first.kind != kStarted) {
        ::kill(init, SIGKILL);
        int raw = 0;
        while (::waitpid(init, &raw, 0) < 0 && errno == EINTR) {
        }
        send_report(kStartFailed, first.kind == kStartFailed ? first.value : EIO);
        return 0;
    }
    // The group the first process leads, with the program in it (see above).
    send_report(kStarted, init);

    bool stop_asked = false;
    std::optional<int> status;
    for (;;) {
        pollfd watch[2] = {{kControlFd, POLLIN, 0}, {status_read.get(), POLLIN, 0}};
        if (::poll(watch, 2, -1) < 0) {
            if (errno == EINTR) continue;
            stop_asked = true;
        }
        if (watch[0].revents != 0) stop_asked = true;  // a byte, or the end: stop, or our parent is gone
        if (stop_asked) break;
        if (watch[1].revents != 0) {
            Report ended;
            if (read_all(status_read.get(), &ended, sizeof ended) == sizeof ended && ended.kind == kExited) {
                status = ended.value;
            }
            break;  // the first process is ending, or has ended
        }
    }
    ::kill(init, SIGKILL);
    int raw = 0;
    while (::waitpid(init, &raw, 0) < 0 && errno == EINTR) {
    }
    send_report(stop_asked ? kStopped : kExited, status.value_or(raw));
    return 0;
}

// The runner's whole life; answers its exit status. Nothing of the program it
// runs in (the desktop, the driver, the tests) has started yet.
int run_runner(int argc, char** argv) {
    if (argc < 4 || !is_pipe(kControlFd) || !is_pipe(kReportFd)) return 2;
    ::fcntl(kControlFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    // A report to a parent that has gone must not end us before our descendants.
    ::signal(SIGPIPE, SIG_IGN);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        send_report(kStartFailed, errno);
        return 0;
    }

    // Before any namespace: a new user namespace keeps the limit it starts with.
    limit_processes();
    const char* folder = argv[2][0] == '+' ? argv[2] + 1 : nullptr;
    char* const* program_argv = argv + 3;
    switch (enter_new_pid_namespace()) {
        case Namespace::entered: return run_with_namespace(folder, program_argv);
        case Namespace::broken: {
            const int error = errno;
            send_report(kStartFailed, error);
            return 0;
        }
        case Namespace::refused: break;  // the loop below is all there is
    }
    pid_t program = -1;
    // Its own group also lets the last resort of stop() name it.
    if (const int spawned = spawn_program(folder, program_argv, true, program); spawned != 0) {
        send_report(kStartFailed, spawned);
        return 0;
    }
    let_go_of_the_streams();
    send_report(kStarted, program);

    int status = 0;
    bool exited = false;
    bool stop_asked = false;
    while (!exited) {
        pollfd control{kControlFd, POLLIN, 0};
        if (::poll(&control, 1, kWatchIntervalMs) > 0) {
            stop_asked = true;  // a byte, or the end: we were told to stop, or our parent is gone
            break;
        }
        reap_ended(program, status, exited);
    }
    end_descendants(program, status, exited);
    send_report(stop_asked ? kStopped : kExited, status);
    return 0;
}

// Every program built on this library can serve as the runner: started with the
// runner's flag, it runs the runner before main() and exits, so there is no
// helper file to install or find and the runner never holds a copy of our
// memory (a fork without exec would keep every page we change later).
[[gnu::constructor]] void serve_as_runner_when_asked(int argc, char** argv, char**) {
    if (argc >= 2 && std::strcmp(argv[1], kRunnerFlag) == 0) ::_exit(run_runner(argc, argv));
}

// ---- our side ----

// A copy of `fd` numbered 5 or above, so that placing the runner's descriptors
// on 0 to 4 never overwrites one that another is still to be copied from.
std::expected<base::UniqueFd, int> lifted(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, kReportFd + 1);
    if (copy < 0) return std::unexpected(errno);
    return base::UniqueFd(copy);
}

// The runner goes on ending what the program left by itself; its end is awaited
// away from the caller.
void reap_later(pid_t runner) {
    const auto reap = [runner] {
        int raw = 0;
        while (::waitpid(runner, &raw, 0) < 0 && errno == EINTR) {
        }
    };
    try {
        std::thread(reap).detach();
    } catch (const std::system_error&) {
        ::kill(runner, SIGKILL);  // no thread to spare: no runner either
        reap();
    }
}

}  // namespace

std::expected<ContainedChild, int> ContainedChild::start(const ContainedStart& start) {
    int control[2];
    int report[2];
    if (::pipe2(control, O_CLOEXEC) != 0) return std::unexpected(errno);
    base::UniqueFd control_read(control[0]);
    base::UniqueFd control_write(control[1]);
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
    base::UniqueFd report_read(report[0]);
    base::UniqueFd report_write(report[1]);

    // The runner's descriptors: the program's three streams, then its two pipes.
    const int sources[5] = {start.input, start.output, start.errors, control_read.get(), report_write.get()};
    base::UniqueFd copies[5];
    for (int i = 0; i < 5; ++i) {
        if (sources[i] < 0) continue;
        auto copy = lifted(sources[i]);
        if (!copy) return std::unexpected(copy.error());
        copies[i] = std::move(*copy);
    }
    SpawnSetup setup;
    for (int i = 0; i < 5; ++i) {
        if (copies[i]) {
            ::posix_spawn_file_actions_adddup2(&setup.actions, copies[i].get(), i);
        } else {
            ::posix_spawn_file_actions_addopen(&setup.actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, kReportFd + 1);
    sigset_t all;
    sigfillset(&all);
    setup.own_group_with_default_signals(all);

    std::vector<std::string> texts = {kRunnerName, kRunnerFlag};
    texts.push_back(start.working_folder ? "+" + start.working_folder->string() : std::string("-"));
    texts.push_back(start.program.string());
    texts.insert(texts.end(), start.arguments.begin(), start.arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t runner = -1;
    const int spawned =
        ::posix_spawn(&runner, "/proc/self/exe", &setup.actions, &setup.attributes, argv.data(), environ);
    if (spawned != 0) return std::unexpected(spawned);
    // Only the runner may hold these ends: the end of the control pipe must come
    // when we close ours, the end of the report when the runner exits.
    control_read.reset();
    report_write.reset();
    for (auto& copy : copies) copy.reset();

    Report first;
    const bool told = read_all(report_read.get(), &first, sizeof first) == sizeof first;
    if (told && first.kind == kStarted) {
        return ContainedChild(runner, static_cast<pid_t>(first.value), std::move(control_write),
                              std::move(report_read));
    }
    int raw = 0;
    while (::waitpid(runner, &raw, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(told && first.kind == kStartFailed ? first.value : EIO);
}

ContainedChild::ContainedChild(ContainedChild&& other) noexcept
    : runner_(std::exchange(other.runner_, -1)), program_(other.program_), control_(std::move(other.control_)),
      report_(std::move(other.report_)) {}

ContainedChild::~ContainedChild() { stop(); }

std::expected<std::optional<int>, int> ContainedChild::poll() {
    // A named value: g++ 12 wrongly takes an empty temporary here for uninitialised.
    static constexpr std::optional<int> kStillRunning;
    if (runner_ < 0) return std::unexpected(ECHILD);
    int raw = 0;
    const pid_t waited = ::waitpid(runner_, &raw, WNOHANG);
    if (waited == 0 || (waited < 0 && errno == EINTR)) return kStillRunning;
    if (waited < 0) return std::unexpected(errno);
    runner_ = -1;
    Report ended;
    if (read_all(report_.get(), &ended, sizeof ended) == sizeof ended && ended.kind == kExited) {
        return std::optional<int>(ended.value);
    }
    // Someone ended the runner before it could say: end the program's group at
    // least, and answer how the runner ended.
    ::kill(-program_, SIGKILL);
    return std::optional<int>(raw);
}

void ContainedChild::stop() {
    if (runner_ < 0) return;
    control_.reset();
    const auto until = std::chrono::steady_clock::now() + kStopPatience;
    int raw = 0;
    for (;;) {
        const pid_t waited = ::waitpid(runner_, &raw, WNOHANG);
        if (waited == runner_ || (waited < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(-program_, SIGKILL);
            reap_later(runner_);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    runner_ = -1;
}

}  // namespace platform
