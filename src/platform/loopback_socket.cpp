/*
 * Provides TCP over the IPv4 loopback address with a time limit on each wait. The listener binds a
 * port chosen by the kernel, and accept hands out connections that own their descriptors. All
 * sockets are non-blocking, so the waiting happens in one poll helper and a socket call that finds
 * nothing ready returns at once. Time-outs are ordinary results when reading or accepting, but an
 * error when writing.
 */
#include "platform/loopback_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace platform {
namespace {

std::string system_text(int code) { return std::generic_category().message(code); }

// Waits for `events` on `fd`; true when they came, false on time-out.
base::Result<bool> wait_for(int fd, short events, std::chrono::milliseconds wait) {
    pollfd entry{fd, events, 0};
    while (true) {
        // poll treats a negative time as no limit, so negative waits become zero, a plain check
        // without waiting.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, wait.count())));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return base::fail(system_text(errno));
        }
        // An error or hang-up on the socket also counts as ready; the socket call that follows
        // then reports it.
        return ready > 0;
    }
}

}  // namespace

base::Result<LoopbackConnection::ReadResult> LoopbackConnection::read_some(std::span<char> buffer,
                                                                           std::chrono::milliseconds wait) {
    if (!fd_) return base::fail(system_text(EBADF));
    auto ready = wait_for(fd_.get(), POLLIN, wait);
    if (!ready) return base::fail(ready.error());
    if (!*ready) return ReadResult{ReadState::TimedOut, 0};
    while (true) {
        // The buffer must not be empty, because a zero-length read returns 0 and would look like a
        // closed peer.
        const ssize_t got = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
        if (got > 0) return ReadResult{ReadState::Data, static_cast<std::size_t>(got)};
        if (got == 0) return ReadResult{ReadState::Closed, 0};
        if (errno == EINTR) continue;
        // Readiness can be gone by the time of the read; that is reported as a time-out without
        // waiting again.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult{ReadState::TimedOut, 0};
        return base::fail(system_text(errno));
    }
}

// The wait applies to each pause, not to the whole write: with 200 ms, three pauses may take
// almost 600 ms. After a failure some of the bytes may already have been sent.
base::Status LoopbackConnection::write_all(std::string_view bytes, std::chrono::milliseconds wait) {
    if (!fd_) return base::fail(system_text(EBADF));
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which ends the process by default.
        const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent == 0) return base::fail("failed to write whole buffer");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return base::fail(system_text(errno));
        auto ready = wait_for(fd_.get(), POLLOUT, wait);
        if (!ready) return base::fail(ready.error());
        if (!*ready) return base::fail(system_text(ETIMEDOUT));
    }
    return base::ok();
}

base::Result<LoopbackListener> LoopbackListener::bind_ephemeral() {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return base::fail(system_text(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0) {
        return base::fail(system_text(errno));
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return base::fail(system_text(errno));
    }
    return LoopbackListener(std::move(fd), ntohs(address.sin_port));
}

base::Result<std::optional<LoopbackConnection>> LoopbackListener::accept(std::chrono::milliseconds wait) {
    if (!fd_) return base::fail(system_text(EBADF));
    auto ready = wait_for(fd_.get(), POLLIN, wait);
    if (!ready) return base::fail(ready.error());
    if (!*ready) return std::optional<LoopbackConnection>();
    while (true) {
        // Linux does not pass the listener's flags on to accepted sockets, so they are given
        // again.
        base::UniqueFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (client) return std::optional<LoopbackConnection>(LoopbackConnection(std::move(client)));
        if (errno == EINTR) continue;
        // The peer may have given up between the wake-up and the accept.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return std::optional<LoopbackConnection>();
        return base::fail(system_text(errno));
    }
}

}  // namespace platform
