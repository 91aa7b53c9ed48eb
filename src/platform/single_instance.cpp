#include "platform/single_instance.hpp"

#include "base/json.hpp"
#include "base/unique_fd.hpp"
#include "base/log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <system_error>

namespace platform {
namespace {

constexpr std::string_view kTag = "single-instance";
constexpr std::string_view kSocketName = "instance.sock";
constexpr std::string_view kAck = "ok";
// The answer of an instance that is quitting: the launch must wait for it to go.
constexpr std::string_view kClosing = "closing";
// Instances a launch waits out one after another before it stops trying.
constexpr int kMaxClosingWaits = 3;
constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
// Connections the listener serves at once; more wait in the socket's backlog.
constexpr std::size_t kMaxConnections = 64;

using Clock = std::chrono::steady_clock;

std::string system_text(int error) { return std::system_category().message(error); }

// An error with the errno behind it, for the few callers that branch on it.
struct SystemError {
    int code = 0;
    std::string text;
};

std::string octal_mode(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777U);
    return text;
}

// ---- the folder -----------------------------------------------------------

// The socket is only as private as its folder: anyone who can enter or write
// the folder could replace the socket and read every launch's arguments.
base::Result<base::UniqueFd> open_private_folder(const std::filesystem::path& folder) {
    const std::string shown = folder.string();
    bool created = false;
    if (::mkdir(folder.c_str(), 0700) == 0) {
        created = true;
    } else if (errno != EEXIST) {
        return base::fail("could not create the instance folder " + shown + ": " + system_text(errno));
    }
    base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR) {
            return base::fail("refusing the instance folder " + shown + ": it is not a plain folder");
        }
        return base::fail("could not open the instance folder " + shown + ": " + system_text(error));
    }
    // The umask may have taken more than group and other bits away.
    if (created && ::fchmod(dir.get(), 0700) != 0) {
        return base::fail("could not restrict the instance folder " + shown + ": " + system_text(errno));
    }
    struct stat info {};
    if (::fstat(dir.get(), &info) != 0) {
        return base::fail("could not inspect the instance folder " + shown + ": " + system_text(errno));
    }
    if (info.st_uid != ::getuid()) {
        return base::fail("refusing the instance folder " + shown + ": it belongs to another user");
    }
    if ((info.st_mode & 077) != 0) {
        return base::fail("refusing the instance folder " + shown + ": other users can access it (mode " +
                          octal_mode(info.st_mode) + ", expected 0700)");
    }
    return dir;
}

// Serialises "is anyone there? / replace the stale socket / bind" between
// launches, so two launches that both find a stale socket cannot each delete
// the other's fresh one and both become primary.
class FolderLock {
public:
    static base::Result<FolderLock> take(int dir_fd) {
        while (::flock(dir_fd, LOCK_EX) != 0) {
            if (errno != EINTR) return base::fail("could not lock the instance folder: " + system_text(errno));
        }
        return FolderLock(dir_fd);
    }
    FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FolderLock& operator=(FolderLock&&) = delete;
    ~FolderLock() { release(); }

    void release() {
        if (fd_ >= 0) ::flock(fd_, LOCK_UN);
        fd_ = -1;
    }

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_;
};

// ---- the socket -----------------------------------------------------------

base::Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.find('\0') != std::string::npos) {
        return base::fail("the instance socket path is empty or malformed");
    }
    if (text.size() >= sizeof(address.sun_path)) {
        return base::fail("the instance socket path " + text + " is too long for a Unix socket (at most " +
                          std::to_string(sizeof(address.sun_path) - 1) + " bytes)");
    }
    std::memcpy(address.sun_path, text.data(), text.size());
    return address;
}

const sockaddr* as_generic(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

timeval as_timeval(std::chrono::milliseconds span) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    return timeval{static_cast<time_t>(seconds.count()),
                   static_cast<suseconds_t>(std::chrono::microseconds(span - seconds).count())};
}

std::expected<base::UniqueFd, int> connect_to(const sockaddr_un& address, std::chrono::milliseconds patience) {
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno);
    // A blocking connect to a listener with a full backlog waits for the send
    // timeout; without one a hung primary would hang every later launch.
    const timeval timeout = as_timeval(patience);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd.get(), as_generic(address), sizeof address) != 0) return std::unexpected(errno);
    return fd;
}

base::Status remove_stale_socket(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return base::ok();
        return base::fail("could not inspect " + path.string() + ": " + system_text(errno));
    }
    if (!S_ISSOCK(info.st_mode)) {
        return base::fail("refusing to replace " + path.string() + ": it is not a socket");
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return base::fail("could not remove the stale instance socket " + path.string() + ": " +
                          system_text(errno));
    }
    return base::ok();
}

struct Listener {
    base::UniqueFd fd;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

std::expected<Listener, SystemError> bind_listener(const sockaddr_un& address,
                                                   const std::filesystem::path& path) {
    const std::string shown = path.string();
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(SystemError{errno, "could not create the instance socket: " + system_text(errno)});
    if (::bind(fd.get(), as_generic(address), sizeof address) != 0) {
        const int error = errno;
        return std::unexpected(SystemError{error, "could not bind " + shown + ": " + system_text(error)});
    }
    const auto undo = [&](std::string what) {
        const int error = errno;
        ::unlink(path.c_str());
        return std::unexpected(SystemError{error, what + " " + shown + ": " + system_text(error)});
    };
    if (::chmod(path.c_str(), 0600) != 0) return undo("could not restrict");
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return undo("could not inspect");
    if (::listen(fd.get(), SOMAXCONN) != 0) return undo("could not listen on");
    return Listener{std::move(fd), static_cast<std::uint64_t>(info.st_dev),
                    static_cast<std::uint64_t>(info.st_ino)};
}

// ---- bounded I/O ----------------------------------------------------------

enum class Wait { Ready, TimedOut, Stopped, Failed };

// Waits for `events` on `fd` until the deadline, or until `wake_fd` (when not
// -1) says the listener is stopping.
Wait wait_for(int fd, short events, Clock::time_point deadline, int wake_fd) {
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return Wait::TimedOut;
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
        const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, static_cast<int>(milliseconds));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        if (ready == 0) continue;
        if (wake_fd >= 0 && fds[1].revents != 0) return Wait::Stopped;
        // Errors and hang-ups count as ready: the next read or write reports them.
        if (fds[0].revents != 0) return Wait::Ready;
    }
}

enum class ReadEnd { Line, Closed, TooLong, TimedOut, Stopped, Failed };

struct ReadOutcome {
    ReadEnd end;
    std::string text;  // the line without its newline; for Closed, what came before the end
};

// Never holds more than limit + 1 bytes, whatever the peer sends.
ReadOutcome read_line(int fd, std::size_t limit, Clock::time_point deadline, int wake_fd) {
    std::string buffer;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        switch (wait_for(fd, POLLIN, deadline, wake_fd)) {
            case Wait::Ready: break;
            case Wait::TimedOut: return {ReadEnd::TimedOut, {}};
            case Wait::Stopped: return {ReadEnd::Stopped, {}};
            case Wait::Failed: return {ReadEnd::Failed, {}};
        }
        const std::size_t wanted = std::min(chunk.size(), limit + 1 - buffer.size());
        const ssize_t got = ::recv(fd, chunk.data(), wanted, 0);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return {ReadEnd::Failed, {}};
        }
        if (got == 0) return {ReadEnd::Closed, std::move(buffer)};
        const auto end = chunk.begin() + got;
        const auto newline = std::find(chunk.begin(), end, '\n');
        buffer.append(chunk.begin(), newline);
        if (buffer.size() > limit) return {ReadEnd::TooLong, {}};
        if (newline != end) return {ReadEnd::Line, std::move(buffer)};
    }
}

enum class WriteEnd { Done, TimedOut, Stopped, Failed };

WriteEnd write_all(int fd, std::string_view data, Clock::time_point deadline, int wake_fd) {
    while (!data.empty()) {
        switch (wait_for(fd, POLLOUT, deadline, wake_fd)) {
            case Wait::Ready: break;
            case Wait::TimedOut: return WriteEnd::TimedOut;
            case Wait::Stopped: return WriteEnd::Stopped;
            case Wait::Failed: return WriteEnd::Failed;
        }
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return WriteEnd::Failed;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return WriteEnd::Done;
}

// ---- the message ----------------------------------------------------------

base::Result<std::string> encode_launch(const SecondLaunch& launch) {
    base::Json message = base::Json::object();
    message["args"] = launch.args;
    message["cwd"] = launch.cwd;
    std::string text;
    try {
        // Arguments come from the command line as bytes; a stray invalid byte
        // should not stop the launch from reaching the running instance.
        text = message.dump(-1, ' ', false, base::Json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& error) {
        return base::fail(std::string("could not encode the launch: ") + error.what());
    }
    if (text.size() > kMaxMessageBytes) {
        return base::fail("the launch arguments are too long to hand to the running instance");
    }
    return text;
}

bool is_text(const base::Json& value) {
    return value.is_string() && value.get_ref<const std::string&>().find('\0') == std::string::npos;
}

std::optional<SecondLaunch> decode_launch(std::string_view line) {
    auto parsed = base::parse_json(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto args = parsed->find("args");
    const auto cwd = parsed->find("cwd");
    if (args == parsed->end() || !args->is_array() || cwd == parsed->end() || !is_text(*cwd)) {
        return std::nullopt;
    }
    SecondLaunch launch;
    launch.args.reserve(args->size());
    for (const auto& arg : *args) {
        if (!is_text(arg)) return std::nullopt;
        launch.args.push_back(arg.get<std::string>());
    }
    launch.cwd = cwd->get<std::string>();
    return launch;
}

struct ForwardFailure {
    std::string text;
    // The primary closed the connection before acknowledging: it was shutting
    // down, and the next attempt may find the socket gone and take its place.
    bool peer_went_away = false;
    // The primary is quitting and holds the connection open until it is gone.
    bool primary_closing = false;
};

std::expected<void, ForwardFailure> forward_launch(int fd, std::string_view message,
                                                  std::chrono::milliseconds patience) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return std::unexpected(ForwardFailure{"could not prepare the launch hand-over: " + system_text(errno)});
    }
    const auto deadline = Clock::now() + patience;
    std::string line(message);
    line.push_back('\n');
    switch (write_all(fd, line, deadline, -1)) {
        case WriteEnd::Done: break;
        case WriteEnd::TimedOut:
            return std::unexpected(ForwardFailure{"the running instance did not take the launch in time"});
        case WriteEnd::Stopped:
        case WriteEnd::Failed: {
            const int error = errno;
            return std::unexpected(ForwardFailure{"could not hand the launch to the running instance: " +
                                                      system_text(error),
                                                  error == EPIPE || error == ECONNRESET});
        }
    }
    const ReadOutcome ack = read_line(fd, 64, deadline, -1);
    switch (ack.end) {
        case ReadEnd::Line:
            if (ack.text == kAck) return {};
            if (ack.text == kClosing) {
                return std::unexpected(ForwardFailure{"the running instance is closing", false, true});
            }
            return std::unexpected(ForwardFailure{"the running instance refused the launch"});
        case ReadEnd::TimedOut:
            return std::unexpected(ForwardFailure{"the running instance did not acknowledge the launch within " +
                                                  std::to_string(patience.count()) + " ms"});
        case ReadEnd::Closed:
            return std::unexpected(ForwardFailure{"the running instance closed the connection", true});
        case ReadEnd::Failed: {
            const int error = errno;
            return std::unexpected(ForwardFailure{"the running instance's answer was lost: " + system_text(error),
                                                  error == ECONNRESET});
        }
        case ReadEnd::TooLong:
        case ReadEnd::Stopped:
            break;
    }
    return std::unexpected(ForwardFailure{"the running instance answered something unexpected"});
}

// A closing instance answers and then keeps the connection open until it is
// gone: the connection's end is the sign that its place is free.
bool wait_until_closed(int fd, Clock::time_point deadline) {
    char chunk[256];
    for (;;) {
        switch (wait_for(fd, POLLIN, deadline, -1)) {
            case Wait::Ready: break;
            case Wait::TimedOut:
            case Wait::Stopped:
            case Wait::Failed: return false;
        }
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got == 0) return true;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
    }
}

}  // namespace

base::Result<std::filesystem::path> instance_socket_path(std::string_view identifier) {
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return base::fail("the identifier \"" + std::string(identifier) + "\" cannot name a folder");
    }
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir != nullptr && *runtime_dir != '\0') {
        const std::filesystem::path base_dir(runtime_dir);
        std::error_code ignored;
        if (base_dir.is_absolute() && std::filesystem::is_directory(base_dir, ignored)) {
            return base_dir / identifier / kSocketName;
        }
    }
    return std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::getuid())) /
           kSocketName;
}

base::Result<std::pair<SingleInstance::Role, std::unique_ptr<SingleInstance>>> SingleInstance::acquire(
    const std::filesystem::path& socket_path, const SecondLaunch& self,
    std::function<void(SecondLaunch)> on_second_launch, InstancePatience patience) {
    const auto address = socket_address(socket_path);
    if (!address) return std::unexpected(address.error());
    const auto message = encode_launch(self);
    if (!message) return std::unexpected(message.error());
    std::filesystem::path folder = socket_path.parent_path();
    if (folder.empty()) folder = ".";
    const auto dir = open_private_folder(folder);
    if (!dir) return std::unexpected(dir.error());

    std::string last_error;
    // Set once something listening on the socket failed to take the launch:
    // from then on this launch may hand over or give up, never lead.
    bool instance_is_there = false;
    // Right after a closing instance went, its place is free at once.
    bool pause = false;
    int closing_waits = 0;
    for (int attempt = 0; attempt < std::max(patience.attempts, 1); ++attempt) {
        if (pause) std::this_thread::sleep_for(patience.pause_between_attempts);
        pause = true;
        auto lock = FolderLock::take(dir->get());
        if (!lock) return std::unexpected(lock.error());

        auto connection = connect_to(*address, patience.exchange);
        if (connection) {
            lock->release();
            const auto forwarded = forward_launch(connection->get(), *message, patience.exchange);
            if (forwarded) return std::pair{Role::ForwardedToPrimary, std::unique_ptr<SingleInstance>()};
            last_error = forwarded.error().text;
            if (forwarded.error().primary_closing) {
                base::log_line(kTag, "the running instance is closing: this launch waits for it to end");
                if (!wait_until_closed(connection->get(), Clock::now() + patience.closing)) {
                    last_error = "the running instance is closing but had not ended after " +
                                 std::to_string(patience.closing.count()) + " ms";
                    instance_is_there = true;
                    break;
                }
                // Waiting out a closing instance is no failed attempt.
                if (++closing_waits <= kMaxClosingWaits) --attempt;
                pause = false;
                continue;
            }
            // A primary that went away mid-exchange was shutting down: the next
            // round may take its place. Any other failure means it still lives.
            if (!forwarded.error().peer_went_away) instance_is_there = true;
            continue;
        }
        if (connection.error() == ECONNREFUSED) {
            // Nobody listens: the instance that bound it is gone.
            if (auto removed = remove_stale_socket(socket_path); !removed) {
                return std::unexpected(removed.error());
            }
        } else if (connection.error() != ENOENT) {
            // A full backlog (EAGAIN) or any other refusal to connect: someone
            // holds the socket, so this launch must not replace it.
            last_error = "could not reach the running instance at " + socket_path.string() + ": " +
                         system_text(connection.error());
            instance_is_there = true;
            continue;
        }

        auto listener = bind_listener(*address, socket_path);
        lock->release();
        if (!listener) {
            // Someone who does not take the folder lock got there first.
            if (listener.error().code == EADDRINUSE) {
                last_error = listener.error().text;
                continue;
            }
            return base::fail(listener.error().text);
        }
        base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        base::UniqueFd closing(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake || !closing) {
            const int error = errno;
            ::unlink(socket_path.c_str());
            return base::fail("could not create the listener's wake-up channel: " + system_text(error));
        }
        std::unique_ptr<SingleInstance> instance(new SingleInstance(socket_path, std::move(listener->fd),
                                                                    std::move(wake), std::move(closing),
                                                                    listener->device, listener->inode,
                                                                    std::move(on_second_launch), patience.exchange));
        try {
            instance->listener_ = std::thread([raw = instance.get()] { raw->serve(); });
        } catch (const std::system_error& error) {
            // The destructor removes the socket file and closes both channels.
            return base::fail(std::string("could not start the instance listener: ") + error.what());
        }
        return std::pair{Role::Primary, std::move(instance)};
    }
    if (instance_is_there) {
        base::log_line(kTag, "another instance is running but did not take this launch: " + last_error);
        return std::pair{Role::PrimaryUnresponsive, std::unique_ptr<SingleInstance>()};
    }
    return base::fail("could neither become the running instance nor reach it: " + last_error);
}

SingleInstance::SingleInstance(std::filesystem::path socket_path, base::UniqueFd listen_fd, base::UniqueFd wake_fd,
                               base::UniqueFd closing_fd, std::uint64_t device, std::uint64_t inode,
                               std::function<void(SecondLaunch)> on_second_launch, std::chrono::milliseconds exchange)
    : socket_path_(std::move(socket_path)), listen_fd_(std::move(listen_fd)), wake_fd_(std::move(wake_fd)),
      closing_fd_(std::move(closing_fd)), device_(device), inode_(inode), on_second_launch_(std::move(on_second_launch)), exchange_(exchange) {}

void SingleInstance::begin_closing() {
    const std::uint64_t one = 1;
    while (::write(closing_fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

SingleInstance::~SingleInstance() {
    // Unlinking while still listening means a launch arriving now either
    // reaches us or finds no socket at all and takes over, never a dead end.
    struct stat info {};
    if (::lstat(socket_path_.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_dev) == device_ &&
        static_cast<std::uint64_t>(info.st_ino) == inode_) {
        ::unlink(socket_path_.c_str());
    }
    if (listener_.joinable()) {
        const std::uint64_t one = 1;
        while (::write(wake_fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        listener_.join();
    }
}

// One launch's exchange: read its line, answer "ok", close. Each has its own
// deadline, so the listener can wait on all of them at once. Once closing, the
// answer is "closing" and the connection is held until the listener stops.
struct SingleInstance::Connection {
    base::UniqueFd fd;
    Clock::time_point deadline;
    std::string received;
    std::string answer;  // set once the launch was handled; what is left to send
    bool held = false;   // answered "closing": kept open, so the launch learns when we are gone
};

void SingleInstance::serve() {
    constexpr std::size_t kFirstConnection = 3;
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({wake_fd_.get(), POLLIN, 0});
        // When full, new launches wait in the backlog until a slot frees up.
        const bool accepting = connections.size() < kMaxConnections;
        fds.push_back({listen_fd_.get(), static_cast<short>(accepting ? POLLIN : 0), 0});
        // Once seen, the closing signal is not watched again (it stays readable).
        fds.push_back({closing_ ? -1 : closing_fd_.get(), POLLIN, 0});
        auto next_deadline = Clock::time_point::max();
        for (const Connection& connection : connections) {
            fds.push_back({connection.fd.get(), static_cast<short>(connection.answer.empty() ? POLLIN : POLLOUT), 0});
            next_deadline = std::min(next_deadline, connection.deadline);
        }
        int timeout = -1;
        if (next_deadline != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_deadline - Clock::now());
            timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            base::log_line(kTag, "the instance listener stopped: " + system_text(errno));
            return;
        }
        if (fds[0].revents != 0) return;
        if ((fds[1].revents & (POLLERR | POLLNVAL)) != 0) {
            base::log_line(kTag, "the instance listener stopped: its socket failed");
            return;
        }
        if (fds[2].revents != 0) closing_ = true;

        // Serve the connections that are ready before taking new ones, so the
        // indexes into `fds` still match.
        const auto now = Clock::now();
        std::vector<Connection> still_open;
        still_open.reserve(connections.size());
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& connection = connections[i];
            const short ready = fds[i + kFirstConnection].revents;
            bool open = true;
            if (ready != 0) {
                open = connection.answer.empty() ? read_from(connection) : write_to(connection);
            } else if (now >= connection.deadline) {
                if (connection.answer.empty()) base::log_line(kTag, "dropped a launch connection that stalled");
                open = false;
            }
            if (open) still_open.push_back(std::move(connection));
        }
        connections = std::move(still_open);

        if ((fds[1].revents & POLLIN) == 0) continue;
        while (connections.size() < kMaxConnections) {
            base::UniqueFd client(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!client) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) break;
                if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
                // Retrying would spin on the same error (out of descriptors, say).
                base::log_line(kTag, "the instance listener stopped: " + system_text(error));
                return;
            }
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer ||
                peer.uid != ::getuid()) {
                base::log_line(kTag, "refused a connection from another user");
                continue;
            }
            connections.push_back(Connection{std::move(client), Clock::now() + exchange_, {}, {}});
        }
    }
}

bool SingleInstance::read_from(Connection& connection) {
    char chunk[64 * 1024];
    if (connection.held) {
        // Whatever a waiting launch sends is of no use; its leaving frees the slot.
        const ssize_t got = ::recv(connection.fd.get(), chunk, sizeof chunk, 0);
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        return got > 0;
    }
    bool ended = false;
    bool line_complete = false;
    // Never holds more than the limit + 1 bytes, whatever the peer sends.
    const std::size_t wanted = std::min(sizeof chunk, kMaxMessageBytes + 1 - connection.received.size());
    const ssize_t got = ::recv(connection.fd.get(), chunk, wanted, 0);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got == 0) {
        // Connecting and leaving without a word is how a peer checks that we live.
        if (connection.received.empty()) return false;
        ended = true;
    } else {
        const char* begin = chunk;
        const char* end = begin + got;
        const char* newline = std::find(begin, end, '\n');
        connection.received.append(begin, newline);
        line_complete = newline != end;
    }
    const bool too_long = connection.received.size() > kMaxMessageBytes;
    if (!too_long && !line_complete && !ended) return true;

    std::optional<SecondLaunch> launch;
    if (!too_long) launch = decode_launch(connection.received);
    std::string().swap(connection.received);
    if (!launch) {
        base::log_line(kTag, "ignored a malformed launch message");
        return false;
    }
    if (closing_) {
        // Handed to a program about to end, the launch would be lost.
        base::log_line(kTag, "a launch waits for this instance to close");
        connection.answer = std::string(kClosing) + "\n";
        connection.held = true;
        connection.deadline = Clock::time_point::max();
        return write_to(connection);
    }
    try {
        if (on_second_launch_) on_second_launch_(std::move(*launch));
    } catch (...) {
        // The launch did arrive; acknowledging it keeps the sender from retrying.
        base::log_line(kTag, "the second-launch handler failed");
    }
    connection.answer = std::string(kAck) + "\n";
    return write_to(connection);
}

bool SingleInstance::write_to(Connection& connection) {
    const ssize_t sent =
        ::send(connection.fd.get(), connection.answer.data(), connection.answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    connection.answer.erase(0, static_cast<std::size_t>(sent));
    return !connection.answer.empty() || connection.held;
}

}  // namespace platform
