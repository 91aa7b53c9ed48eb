/*
 * Runs external programs and gathers their output against a steady clock, in two ways.
 * run_tool_process leaves starting and killing to ContainedChild, feeds optional input and keeps
 * the beginning of both output streams in StreamCapture. run_watched_process spawns and kills a
 * process group itself and keeps only the end of standard error. Both make the pipes, start the
 * child, close their copies of its ends, then alternate between reading and checking for exit or
 * time-out. After the exit, a bounded wait collects what the pipes still hold.
 */
#include "platform/tool_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <algorithm>
#include <string_view>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "platform/contained_child.hpp"
#include "platform/device_files.hpp"
#include "platform/spawn_setup.hpp"

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The escapes are the three UTF-8 bytes of an ellipsis. The marker is added after the cut, so a
// truncated text can exceed its cap by up to 15 bytes.
constexpr std::string_view kMarker = "\n\xE2\x80\xA6[truncated]";
constexpr auto kPollInterval = std::chrono::milliseconds(25);

std::string system_text(int error) {
    char buffer[256];
    return std::string(::strerror_r(error, buffer, sizeof buffer)) + " (os error " + std::to_string(error) + ")";
}

// Keeps the first cap + 4 bytes of a stream, judging its UTF-8 as a whole as it
// passes, so the answer is the same as if the whole stream had been kept.
class StreamCapture {
public:
    explicit StreamCapture(std::size_t cap) : cap_(cap) {}

    void add(std::string_view bytes) {
        validator_.feed(bytes);
        total_ += bytes.size();
        // The sizes are unsigned, so the comparison guards the subtraction. With a cap of 5, kept_
        // stops at 9 bytes, while later bytes still reach the validator and total_.
        const std::size_t room = cap_ + 4 > kept_.size() ? cap_ + 4 - kept_.size() : 0;
        kept_.append(bytes.substr(0, room));
    }

    std::string finish(bool& cut) const {
        // One invalid byte, even past the cap, or a character left unfinished at the end empties
        // the whole text and leaves cut unset.
        if (!validator_.valid_at_end()) return "";
        if (total_ <= cap_) return kept_;
        // kept_[cap_] exists because more than cap_ bytes arrived. If it continues a character,
        // the cut moves back to that character's first byte: cap 5 with "abcd€" (7 bytes) goes
        // from 5 to 4 and keeps "abcd".
        std::size_t end = cap_;
        while (end > 0 && base::is_utf8_continuation(kept_[end])) --end;
        cut = true;
        return kept_.substr(0, end) + std::string(kMarker);
    }

private:
    std::size_t cap_;
    std::string kept_;
    std::uint64_t total_ = 0;
    base::Utf8StreamValidator validator_;
};

struct Pipe {
    base::UniqueFd read;
    base::UniqueFd write;
};

bool make_pipe(Pipe& pipe) {
    int fds[2];
    // Close-on-exec keeps these descriptors out of spawned programs; the copies dup2 makes lose
    // the flag. A stray inherited write end would hold back the end of the stream.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
    return true;
}

void set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A write to a child that closed its input must fail with EPIPE, not end us.
void ignore_broken_pipes() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Reads what is there now; false at the end of the stream or on an error.
bool drain(int fd, StreamCapture& capture) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            capture.add(std::string_view(buffer, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // This relies on a non-blocking descriptor: EAGAIN means the pipe is empty but still open,
        // while a read of 0 means that no write end is left.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

std::int32_t exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Starts `program` with `arguments` in a process group of its own, with the
// given descriptors as its standard streams (-1: the null device), so a
// time-out can end whatever it started too. The child gets default signal
// handling, since we ignore SIGPIPE and it must not inherit that. Answers 0 or
// the errno of the failure.
int spawn_in_own_group(const std::filesystem::path& program, const std::vector<std::string>& arguments, int input,
                       int output, int errors, const std::filesystem::path* working_folder, pid_t& pid) {
    SpawnSetup setup;
    auto* actions = &setup.actions;
    if (input >= 0) {
        ::posix_spawn_file_actions_adddup2(actions, input, STDIN_FILENO);
    } else {
        ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (output >= 0) {
        ::posix_spawn_file_actions_adddup2(actions, output, STDOUT_FILENO);
    } else {
        ::posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (errors >= 0) {
        ::posix_spawn_file_actions_adddup2(actions, errors, STDERR_FILENO);
    } else {
        ::posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (working_folder != nullptr) ::posix_spawn_file_actions_addchdir_np(actions, working_folder->c_str());
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    setup.own_group_with_default_signals(defaults);

    std::vector<char*> argv;
    std::string program_text = program.string();
    argv.push_back(program_text.data());
    // argv needs writable pointers, so they point into these copies. The vector must not be
    // resized afterwards, and it must outlive the spawn, as must program_text.
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The return value is the error number itself, not errno. PATH is not searched.
    return ::posix_spawn(&pid, program_text.c_str(), actions, &setup.attributes, argv.data(), environ);
}

}  // namespace

std::optional<std::filesystem::path> find_program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    std::string_view folders(path);
    while (true) {
        const std::size_t colon = folders.find(':');
        std::string folder(folders.substr(0, colon));
        // An empty entry means the current folder: "/a::/b" looks in /a, then ".", then /b.
        if (folder.empty()) folder = ".";
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

std::expected<ToolProcessRun, ToolProcessError> run_tool_process(const ToolProcessRequest& request) {
    ignore_broken_pipes();
    using Kind = ToolProcessError::Kind;
    auto failed = [](int error) { return std::unexpected(ToolProcessError{Kind::failed, system_text(error)}); };

    Pipe out, err, in;
    if (!make_pipe(out) || !make_pipe(err) || (request.input && !make_pipe(in))) return failed(errno);

    const auto start = Clock::now();
    auto child =
        ContainedChild::start(ContainedStart{request.program, request.arguments, request.working_folder,
                                             request.input ? in.read.get() : -1, out.write.get(), err.write.get()});
    // While we held a write end, reading would never reach the end of the stream. With in.read
    // closed, writing to a child that shut its input gives EPIPE.
    out.write.reset();
    err.write.reset();
    in.read.reset();
    if (!child) {
        const int error = child.error();
        // ENOENT can also mean a missing script interpreter, so the program's own path is checked
        // before it is reported as not found.
        if (error == ENOENT && ::access(request.program.c_str(), F_OK) != 0) {
            return std::unexpected(ToolProcessError{Kind::program_not_found, system_text(error)});
        }
        return failed(error);
    }

    // The two ends of a pipe have separate status flags, so the child's streams stay blocking.
    set_nonblocking(out.read.get());
    set_nonblocking(err.read.get());
    if (in.write) set_nonblocking(in.write.get());
    StreamCapture out_capture(request.stdout_cap);
    StreamCapture err_capture(request.stderr_cap);
    std::string_view input = request.input ? std::string_view(*request.input) : std::string_view();
    if (in.write && input.empty()) in.write.reset();

    std::optional<int> status;
    std::optional<Clock::time_point> drain_until;
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        if (out.read) fds[count++] = {out.read.get(), POLLIN, 0};
        if (err.read) fds[count++] = {err.read.get(), POLLIN, 0};
        if (in.write) fds[count++] = {in.write.get(), POLLOUT, 0};
        // The exit alone does not end the loop: output is read until both streams end or
        // drain_until passes.
        if (status && count == 0) break;
        if (count > 0) {
            ::poll(fds, count, static_cast<int>(kPollInterval.count()));
        } else {
            ::usleep(static_cast<useconds_t>(std::chrono::microseconds(kPollInterval).count()));
        }
        // The result of poll is not inspected; it only paces the loop. A stream with nothing ready
        // answers EAGAIN and stays open.
        if (out.read && !drain(out.read.get(), out_capture)) out.read.reset();
        if (err.read && !drain(err.read.get(), err_capture)) err.read.reset();
        if (in.write) {
            // A pipe may take only part of the text; the rest stays in input for a later pass.
            const ssize_t wrote = ::write(in.write.get(), input.data(), input.size());
            if (wrote > 0) input.remove_prefix(static_cast<std::size_t>(wrote));
            // Done, or the child stopped reading: either way it sees the end of its input.
            if (input.empty() || (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                in.write.reset();
            }
        }
        if (!status) {
            auto ended = child->poll();
            if (!ended) {
                child->stop();
                return failed(ended.error());
            }
            if (*ended) {
                status = **ended;
                // Unsent input is dropped. Left open, this pipe would keep count above 0 and hold
                // the loop until drain_until.
                in.write.reset();
                drain_until = Clock::now() + request.drain_after_exit;
            } else if (Clock::now() - start > request.time_limit) {
                child->stop();
                return std::unexpected(ToolProcessError{Kind::timed_out, ""});
            }
        } else if (Clock::now() >= *drain_until) {
            break;  // something the child started still holds the pipes
        }
    }
    out.read.reset();
    err.read.reset();

    ToolProcessRun run;
    bool cut_out = false;
    bool cut_err = false;
    run.stdout_text = out_capture.finish(cut_out);
    run.stderr_text = err_capture.finish(cut_err);
    run.truncated = cut_out || cut_err;
    run.exit_code = exit_code_of(*status);
    run.duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    return run;
}

namespace {

// Keeps the last `keep` bytes of a stream; trims in steps so appending stays cheap.
void keep_tail(std::string& tail, std::string_view bytes, std::size_t keep) {
    tail.append(bytes);
    // With keep 4, a tail of 7 bytes stays and one of 9 is cut to its last 4. Passing empty bytes
    // asks for the exact trim.
    if (tail.size() > keep * 2 || (tail.size() > keep && bytes.empty())) tail.erase(0, tail.size() - keep);
}

// Reads what is there now into `tail`. Answers false at the end of the stream
// or on an error, which is left in `error`.
bool drain_tail(int fd, std::string& tail, std::size_t keep, std::optional<int>& error) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            keep_tail(tail, std::string_view(buffer, static_cast<std::size_t>(got)), keep);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (got < 0) error = errno;
        return false;
    }
}

// Reads the rest of a stream after the child has gone, for at most `budget`:
// something the child started may still hold the pipe open.
void drain_rest(base::UniqueFd& fd, std::string& tail, std::size_t keep, std::optional<int>& error,
                std::chrono::milliseconds budget) {
    // One deadline covers the whole call, so output that keeps trickling in does not renew the
    // budget.
    const auto until = Clock::now() + budget;
    while (fd) {
        if (!drain_tail(fd.get(), tail, keep, error)) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) break;
        pollfd watch{fd.get(), POLLIN, 0};
        ::poll(&watch, 1, static_cast<int>(left.count()));
    }
    fd.reset();
}

}  // namespace

WatchedRun run_watched_process(const WatchedRunRequest& request) {
    using Ending = WatchedRun::Ending;
    constexpr auto kDrainAfterExit = std::chrono::milliseconds(2000);
    WatchedRun run;
    // At least one byte is kept, even when the request asks for 0.
    const std::size_t keep = std::max<std::size_t>(request.stderr_keep, 1);

    Pipe err;
    if (!make_pipe(err)) {
        run.ending = Ending::capture_failed;
        run.error = system_text(errno);
        return run;
    }
    pid_t pid = -1;
    const int spawned = spawn_in_own_group(request.program, request.arguments, -1, -1, err.write.get(), nullptr, pid);
    err.write.reset();
    if (spawned != 0) {
        run.ending = Ending::spawn_failed;
        run.error = system_text(spawned);
        return run;
    }
    set_nonblocking(err.read.get());

    auto kill_group = [pid]() -> std::optional<std::string> {
        // The child leads its own group, so -pid addresses that whole group. The second kill is a
        // fallback aimed at the child alone, and success of either counts. group_error is saved
        // first because the second kill may overwrite errno.
        const bool group = ::kill(-pid, SIGKILL) == 0;
        const int group_error = errno;
        const bool alone = ::kill(pid, SIGKILL) == 0;
        if (group || alone) return std::nullopt;
        return system_text(group_error);
    };
    // Waits for the killed child; a child we killed ends with code 1.
    auto reap_killed = [pid, &run]() -> bool {
        int raw = 0;
        pid_t waited;
        while ((waited = ::waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
        }
        if (waited != pid) {
            run.reap_error = system_text(errno);
            return false;
        }
        // Only SIGKILL becomes 1. A child that ended just before the kill keeps its own result,
        // such as 0, or 139 for signal 11.
        run.exit_code = WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL ? 1 : exit_code_of(raw);
        return true;
    };

    std::optional<int> read_error;
    const auto limit_start = Clock::now();
    for (;;) {
        int raw = 0;
        const pid_t waited = ::waitpid(pid, &raw, WNOHANG);
        // An interrupted call is no failure: it matches neither branch below, so the loop naps and
        // asks again.
        if (waited < 0 && errno != EINTR) {
            run.error = system_text(errno);
            kill_group();
            reap_killed();
            // run.error already holds the failed wait, so a second failure while reaping is not
            // reported; exit_code then stays empty.
            run.reap_error.reset();
            drain_rest(err.read, run.stderr_tail, keep, read_error, kDrainAfterExit);
            run.ending = Ending::wait_failed;
            break;
        }
        if (waited == pid) {
            run.exit_code = exit_code_of(raw);
            drain_rest(err.read, run.stderr_tail, keep, read_error, kDrainAfterExit);
            // The error may come from an earlier pass of the loop as well as from this last drain.
            // The partial tail is discarded with it.
            if (read_error) {
                run.ending = Ending::stderr_failed;
                run.error = system_text(*read_error);
                run.stderr_tail.clear();
            } else {
                run.ending = Ending::exited;
            }
            break;
        }
        const auto elapsed = Clock::now() - limit_start;
        // Reaching the limit exactly is enough here, unlike in run_tool_process. The exit check
        // comes first, so a child that has already ended counts as exited even past the limit.
        if (waited == 0 && elapsed >= request.time_limit) {
            run.kill_error = kill_group();
            reap_killed();
            drain_rest(err.read, run.stderr_tail, keep, read_error, kDrainAfterExit);
            run.ending = Ending::timed_out;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.time_limit - elapsed);
        // The nap is capped by the time left but lasts at least 1 ms: with a 10 ms interval, 3 ms
        // left gives 3, and 0.4 ms left rounds down to 0 and becomes 1.
        const auto nap = std::max<std::chrono::milliseconds>(
            std::chrono::milliseconds(1), std::min(request.poll_interval, left));
        if (err.read) {
            pollfd watch{err.read.get(), POLLIN, 0};
            ::poll(&watch, 1, static_cast<int>(nap.count()));
            // A child may close its standard error and run on. Polling the ended pipe would return
            // at once and spin, so later passes just sleep.
            if (!drain_tail(err.read.get(), run.stderr_tail, keep, read_error)) err.read.reset();
        } else {
            ::usleep(static_cast<useconds_t>(std::chrono::microseconds(nap).count()));
        }
    }
    err.read.reset();
    // Between trims the tail may hold up to twice keep, so this last call brings it down to the
    // promised size.
    keep_tail(run.stderr_tail, {}, keep);
    return run;
}

}  // namespace platform
