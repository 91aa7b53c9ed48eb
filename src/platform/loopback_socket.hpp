#pragma once
// TCP on the IPv4 loopback address for one-shot local servers (the sign-in
// callback): a listener on a port the system picks and the connections it
// accepts. Every wait is bounded by the caller, so a server loop can look at
// its own deadline and cancel flag between waits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace platform {

class LoopbackConnection {
public:
    enum class ReadState { Data, TimedOut, Closed };
    struct ReadResult {
        ReadState state = ReadState::TimedOut;
        std::size_t bytes = 0;
    };

    explicit LoopbackConnection(base::UniqueFd fd) : fd_(std::move(fd)) {}

    // Reads what arrives within `wait`: some bytes, nothing (TimedOut) or the
    // peer's end of the stream (Closed). The error is the system's text.
    base::Result<ReadResult> read_some(std::span<char> buffer, std::chrono::milliseconds wait);
    // Writes every byte, waiting at most `wait` for room each time the peer is slow.
    base::Status write_all(std::string_view bytes, std::chrono::milliseconds wait);
    void close() { fd_.reset(); }

private:
    base::UniqueFd fd_;
};

class LoopbackListener {
public:
    // Binds 127.0.0.1 on a port the system chooses and listens; never any other address.
    static base::Result<LoopbackListener> bind_ephemeral();

    std::uint16_t port() const { return port_; }

    // Waits up to `wait` for a connection; nothing when none came in that time.
    // The accepted connection does not block: its reads and writes take their own waits.
    base::Result<std::optional<LoopbackConnection>> accept(std::chrono::milliseconds wait);
    void close() { fd_.reset(); }

private:
    LoopbackListener(base::UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}
    base::UniqueFd fd_;
    std::uint16_t port_ = 0;
};

}  // namespace platform
