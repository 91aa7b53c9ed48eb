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
#include <string_view>

#include "base/utf8.hpp"
#include "platform/device_files.hpp"

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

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
        const std::size_t room = cap_ + 4 > kept_.size() ? cap_ + 4 - kept_.size() : 0;
        kept_.append(bytes.substr(0, room));
    }

    std::string finish(bool& cut) const {
        if (!validator_.valid_at_end()) return "";
        if (total_ <= cap_) return kept_;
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
    int read = -1;
    int write = -1;
};

bool make_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pipe.read = fds[0];
    pipe.write = fds[1];
    return true;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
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
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

std::int32_t exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::optional<std::filesystem::path> find_program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    std::string_view folders(path);
    while (true) {
        const std::size_t colon = folders.find(':');
        std::string folder(folders.substr(0, colon));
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
    auto close_all = [&] {
        for (int* fd : {&out.read, &out.write, &err.read, &err.write, &in.read, &in.write}) close_fd(*fd);
    };
    if (!make_pipe(out) || !make_pipe(err) || (request.input && !make_pipe(in))) {
        const int error = errno;
        close_all();
        return failed(error);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    if (request.input) {
        ::posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    } else {
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    ::posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    if (request.working_folder) {
        ::posix_spawn_file_actions_addchdir_np(&actions, request.working_folder->c_str());
    }
    // Its own process group, so a time-out ends whatever it started too; default
    // signal handling, since we ignore SIGPIPE and the child must not inherit that.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setsigmask(&attributes, &none);

    std::vector<char*> argv;
    std::string program = request.program.string();
    argv.push_back(program.data());
    std::vector<std::string> arguments = request.arguments;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    close_fd(out.write);
    close_fd(err.write);
    close_fd(in.read);
    if (spawned != 0) {
        close_all();
        if (spawned == ENOENT && ::access(program.c_str(), F_OK) != 0) {
            return std::unexpected(ToolProcessError{Kind::program_not_found, system_text(spawned)});
        }
        return failed(spawned);
    }

    set_nonblocking(out.read);
    set_nonblocking(err.read);
    if (in.write >= 0) set_nonblocking(in.write);
    StreamCapture out_capture(request.stdout_cap);
    StreamCapture err_capture(request.stderr_cap);
    std::string_view input = request.input ? std::string_view(*request.input) : std::string_view();
    if (in.write >= 0 && input.empty()) close_fd(in.write);

    std::optional<int> status;
    std::optional<Clock::time_point> drain_until;
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        if (out.read >= 0) fds[count++] = {out.read, POLLIN, 0};
        if (err.read >= 0) fds[count++] = {err.read, POLLIN, 0};
        if (in.write >= 0) fds[count++] = {in.write, POLLOUT, 0};
        if (status && count == 0) break;
        if (count > 0) {
            ::poll(fds, count, static_cast<int>(kPollInterval.count()));
        } else {
            ::usleep(static_cast<useconds_t>(std::chrono::microseconds(kPollInterval).count()));
        }
        if (out.read >= 0 && !drain(out.read, out_capture)) close_fd(out.read);
        if (err.read >= 0 && !drain(err.read, err_capture)) close_fd(err.read);
        if (in.write >= 0) {
            const ssize_t wrote = ::write(in.write, input.data(), input.size());
            if (wrote > 0) input.remove_prefix(static_cast<std::size_t>(wrote));
            // Done, or the child stopped reading: either way it sees the end of its input.
            if (input.empty() || (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                close_fd(in.write);
            }
        }
        if (!status) {
            int raw = 0;
            const pid_t waited = ::waitpid(pid, &raw, WNOHANG);
            if (waited < 0 && errno != EINTR) {
                const int error = errno;
                close_all();
                return failed(error);
            }
            if (waited == pid) {
                status = raw;
                close_fd(in.write);
                drain_until = Clock::now() + request.drain_after_exit;
            } else if (Clock::now() - start > request.time_limit) {
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
                }
                close_all();
                return std::unexpected(ToolProcessError{Kind::timed_out, ""});
            }
        } else if (Clock::now() >= *drain_until) {
            break;  // something the child started still holds the pipes
        }
    }
    close_all();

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

}  // namespace platform
